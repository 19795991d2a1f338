// talvero-zuvi-update PACKAGE SHA256 PID
//
// Replaces the application folder this program belongs to with the content
// of a verified package, once the program that started it (PID) has ended,
// then starts the application again. The package is a .tar.gz of the whole
// folder; it is unpacked beside it into "<folder>.new", flushed, and swapped
// with the folder in one exchange of the two names, so that at every instant
// the folder holds a whole program, the old or the new, and a failure or a
// kill at any step leaves one of them there. What a killed run leaves beside
// it ("<folder>.new", half unpacked or holding the old program) is removed
// by the next run before it unpacks: only a package this run unpacked whole
// is ever swapped in.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updates/limits.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitSecs = 120;

void say(const std::string& what) { std::fprintf(stderr, "talvero-zuvi-update: %s\n", what.c_str()); }

// Where the pause flags of the test build go: "<folder>.update-pause.".
fs::path pause_prefix;

#ifdef ZUVI_UPDATE_TEST_PAUSES
// The test build only (never installed): with ZUVI_TEST_UPDATE_PAUSE=<point>
// ("unpacking" after the package's first file, "unpacked", "swapped",
// "restarting") the helper holds at that step while the file
// "<folder>.update-pause.<point>" it writes exists, so that a test can kill
// it there.
void pause_at(const char* point) {
    const char* wanted = std::getenv("ZUVI_TEST_UPDATE_PAUSE");
    if (!wanted || std::strcmp(wanted, point) != 0) return;
    const std::string flag = pause_prefix.string() + point;
    if (FILE* f = std::fopen(flag.c_str(), "w")) std::fclose(f);
    while (access(flag.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#else
void pause_at(const char*) {}
#endif

std::optional<std::string> sha256_hex(const fs::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!f || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buf(1 << 16);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (std::ferror(f.get())) return std::nullopt;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &len);
    std::string out;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        out += two;
    }
    return out;
}

// Waits for the process to end, without mistaking a new process that got
// the same number for it once the old one is gone.
bool wait_for_exit(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, kWaitSecs * 1000)) < 0 && errno == EINTR) {
    }
    close(fd);
    return r == 1;
}

std::uint64_t octal(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && p[i]; ++i) {
        if (p[i] == ' ') continue;
        if (p[i] < '0' || p[i] > '7') return UINT64_MAX;
        v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
    }
    return v;
}

// A member name made relative and safe: no absolute path, no "..", nothing
// that climbs out of the destination.
std::optional<fs::path> safe_name(std::string name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        const std::string s = part.string();
        if (s == "..") return std::nullopt;
        if (s.empty() || s == ".") continue;
        out /= part;
    }
    return out;
}

// A member's padded size always fits gzread's int count.
static_assert(zuvi::update::kMaxPackage + 511 <= INT_MAX);
bool read_full(gzFile z, void* buf, unsigned n) { return gzread(z, buf, n) == static_cast<int>(n); }

// Unpacks regular files and folders only; links, devices, fifos and
// extended headers are refused.
bool unpack(const fs::path& archive, const fs::path& dest, std::string& why) {
    gzFile z = gzopen(archive.c_str(), "rb");
    if (!z) {
        why = "paquet illisible";
        return false;
    }
    std::unique_ptr<gzFile_s, int (*)(gzFile)> closer(z, &gzclose);
    std::string long_name;
    bool paused = false;
    char h[512];
    for (;;) {
        if (!read_full(z, h, 512)) {
            why = "paquet tronqué";
            return false;
        }
        if (std::all_of(h, h + 512, [](char c) { return c == 0; })) return true;
        std::uint64_t sum = 0;
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (octal(h + 148, 8) != sum) {
            why = "en-tête d'archive invalide";
            return false;
        }
        // No member is larger than a whole package may be: refused before
        // anything is allocated for it.
        const std::uint64_t size = octal(h + 124, 12);
        if (size == UINT64_MAX || size > zuvi::update::kMaxPackage) {
            why = "taille invalide dans l'archive";
            return false;
        }
        const char type = h[156];
        std::string name;
        if (!long_name.empty()) {
            name = long_name;
            long_name.clear();
        } else {
            name.assign(h, strnlen(h, 100));
            if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345]) name = std::string(h + 345, strnlen(h + 345, 155)) + "/" + name;
        }
        std::vector<char> data((size + 511) / 512 * 512);
        if (!data.empty() && !read_full(z, data.data(), static_cast<unsigned>(data.size()))) {
            why = "paquet tronqué";
            return false;
        }
        if (type == 'L') {
            long_name.assign(data.data(), strnlen(data.data(), size));
            continue;
        }
        const auto rel = safe_name(name);
        if (!rel) {
            why = "chemin refusé dans l'archive : " + name;
            return false;
        }
        const fs::path target = dest / *rel;
        std::error_code ec;
        if (type == '5') {
            fs::create_directories(target, ec);
            if (ec) break;
            continue;
        }
        if (type != '0' && type != '\0') {
            why = "élément refusé dans l'archive (lien, périphérique ou autre) : " + name;
            return false;
        }
        if (rel->empty()) {
            why = "chemin refusé dans l'archive : " + name;
            return false;
        }
        fs::create_directories(target.parent_path(), ec);
        // No existing entry is followed or overwritten: every file is new.
        const mode_t mode = static_cast<mode_t>(octal(h + 100, 8) & 0755) | 0600;
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            why = "écriture impossible : " + rel->string();
            return false;
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t w = write(fd, data.data() + done, size - done);
            if (w <= 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        const bool ok = done == size && fsync(fd) == 0;
        close(fd);
        if (!ok) {
            why = "écriture impossible : " + rel->string();
            return false;
        }
        if (!paused) {
            paused = true;
            pause_at("unpacking");
        }
    }
    why = "écriture impossible";
    return false;
}

bool sync_dir(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Every folder of the unpacked tree flushed, its files having been flushed
// as they were written: what is swapped in is on disk whole.
bool sync_tree(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) && !sync_dir(it->path())) return false;
    return !ec && sync_dir(root);
}

// The two folders trade names in one step of the file system.
bool exchange(const fs::path& a, const fs::path& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Unpacks the package into `fresh` beside the folder and swaps the two;
// false, with `why`, while the old folder is still the folder.
bool install(const fs::path& package, const fs::path& folder, const fs::path& fresh, std::string& why) {
    std::error_code ec;
    // What a killed run left, whole or not, is never swapped in; ".old" is
    // what helpers that swapped with two renames left.
    fs::remove_all(fresh, ec);
    fs::remove_all(folder.string() + ".old", ec);
    if (mkdir(fresh.c_str(), 0755) != 0) {
        why = "dossier de décompression impossible";
        return false;
    }
    if (!unpack(package, fresh, why)) return false;
    if (!fs::exists(fresh / "bin" / "zuvi")) {
        why = "le paquet ne contient pas le programme";
        return false;
    }
    const fs::path parent = folder.parent_path();
    if (!sync_tree(fresh) || !sync_dir(parent)) {
        why = "écriture impossible";
        return false;
    }
    pause_at("unpacked");
    if (!exchange(folder, fresh)) {
        // No fallback to two renames: the folder must never be missing.
        why = std::string("remplacement impossible : ") + std::strerror(errno);
        return false;
    }
    // The folder is the new program now, and "<folder>.new" the old one.
    (void)sync_dir(parent);
    pause_at("swapped");
    fs::remove_all(fresh, ec);
    return true;
}

void restart(const fs::path& program) {
    const std::string p = program.string();
    char* const argv[] = {const_cast<char*>(p.c_str()), nullptr};
    execv(p.c_str(), argv);
    say("redémarrage impossible : " + p);
}

}  // namespace

int main(int argc, char** argv) {
    // The program that starts us keeps its data private (umask 077); the
    // application folder is read and run by every user of the machine.
    umask(022);
    if (argc != 4) {
        say("usage: talvero-zuvi-update PACKAGE SHA256 PID");
        return 2;
    }
    const fs::path package = argv[1];
    const std::string sha = argv[2];
    const pid_t pid = static_cast<pid_t>(std::atol(argv[3]));
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || pid <= 1) {
        say("arguments invalides");
        return 2;
    }
    const fs::path folder = self.parent_path().parent_path();
    const fs::path program = folder / "bin" / "zuvi";
    const fs::path fresh = folder.string() + ".new";
    pause_prefix = folder.string() + ".update-pause.";

    // One update at a time for this folder.
    const fs::path lock_file = folder.string() + ".update-lock";
    const int lock = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        say("une autre mise à jour est en cours");
        return 1;
    }
    if (!wait_for_exit(pid)) {
        say("le programme ne s'est pas arrêté");
        return 1;
    }

    std::string why;
    bool done = false;
    const auto actual = sha256_hex(package);
    if (!actual || *actual != sha) {
        why = "empreinte du paquet différente";
    } else {
        done = install(package, folder, fresh, why);
    }
    if (!done) {
        fs::remove_all(fresh, ec);
        say("mise à jour abandonnée : " + why);
    }
    // The private download folder goes whatever happened.
    if (package.parent_path().filename().string().rfind("mise-a-jour-", 0) == 0) fs::remove_all(package.parent_path(), ec);
    close(lock);
    pause_at("restarting");
    restart(program);
    return done ? 0 : 1;
}
