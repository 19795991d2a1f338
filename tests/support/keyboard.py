"""Keys and texts typed through the X server, as a user's keyboard would.

Every test that types goes through here: key() for keys, type_text() for
texts, whose letters outside the server's keyboard map are bound once and
for good first (bind_letters).

xdotool types a letter the map lacks (é on Xvfb's) by binding it to a spare
key for the time of that key and unbinding it at once. The program reads the
map again when told it changed, from the server as it stands by then: a key
read after the unbinding has no letter, and the letter is dropped, more often
on a busy machine. Bound before the program starts and never unbound, every
letter a test types is on a key of its own, as on a user's keyboard, and
xdotool types it as any other. A letter is bound before the first text that
holds it is typed: the server tells the program of the change before any key
typed after it."""
import ctypes
import ctypes.util
import subprocess

_X11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_X11.XOpenDisplay.restype = ctypes.c_void_p
_X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_X11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
_X11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_X11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
_X11.XFree.argtypes = [ctypes.c_void_p]
_X11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X11.XCloseDisplay.argtypes = [ctypes.c_void_p]

def _keysym(letter):
    code = ord(letter)
    # Latin-1 letters are their own keysyms; any other is 0x01000000 + its code point.
    return code if 0xA0 <= code <= 0xFF else 0x01000000 + code


def bind_letters(text, display=None):
    """Binds each letter of text the map lacks to a key that had no symbol,
    the same with or without Shift; raises when the map has no such key left."""
    d = _X11.XOpenDisplay(display.encode() if display else None)
    if not d:
        raise RuntimeError("no X display to bind the letters on")
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        _X11.XDisplayKeycodes(d, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        table = _X11.XGetKeyboardMapping(d, low.value, count, ctypes.byref(per))
        syms = [[table[k * per.value + i] for i in range(per.value)] for k in range(count)]
        _X11.XFree(table)
        present = {s for row in syms for s in row if s}
        wanted = [c for c in dict.fromkeys(text) if not c.isascii() and _keysym(c) not in present]
        free = [low.value + k for k, row in enumerate(syms) if not any(row)]
        if not wanted:
            return
        if len(free) < len(wanted):
            raise RuntimeError(f"{len(wanted)} letters to bind, {len(free)} free keys")
        width = max(per.value, 2)
        for keycode, letter in zip(free, wanted):
            row = (ctypes.c_ulong * width)(*([_keysym(letter)] * 2 + [0] * (width - 2)))
            _X11.XChangeKeyboardMapping(d, keycode, width, row, 1)
        _X11.XSync(d, 0)
    finally:
        _X11.XCloseDisplay(d)


def key(*keys):
    subprocess.run(["xdotool", "key", *keys], check=True)


def type_text(text, delay=25):
    """Types `text`, `delay` ms between keys, each letter on a key of its own."""
    bind_letters(text)
    subprocess.run(["xdotool", "type", "--delay", str(delay), text], check=True)
