"""The processes of a program under test, read from /proc: the program and
everything it started (WebKit's web and network processes)."""
import os


def family(root):
    """{pid: name} of `root` and every live process under it."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z":
            continue
        parents[int(entry)] = int(fields[1])
        names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if pid in names:
            found[pid] = names[pid]
            todo += [p for p, parent in parents.items() if parent == pid]
    return found


def web_processes(program):
    """The WebKit web processes the program started, by pid."""
    return sorted(p for p, name in family(program).items() if name.startswith("WebKitWebProces"))
