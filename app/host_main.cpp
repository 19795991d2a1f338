// zuvi-host --data-dir DIR [--clock YYYY-MM-DDTHH:MM:SS] [--ca-file PATH] [--update-config FILE]
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "backups/restore.hpp"

#include "host.hpp"
#include "platform/memory.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    // Before anything else allocates: the libraries take their hooks only then.
    if (auto wiping = zuvi::platform::wipe_freed_memory(); !wiping) {
        std::cerr << "zuvi-host: " << wiping.error() << " refuse d'effacer la mémoire qu'elle libère\n";
        return 101;
    }
    std::string data_dir;
    std::string clock_text;
    std::string ca_file;
    std::string update_config;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data-dir" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (a == "--clock" && i + 1 < argc) {
            clock_text = argv[++i];
        } else if (a == "--ca-file" && i + 1 < argc) {
            ca_file = argv[++i];
        } else if (a == "--update-config" && i + 1 < argc) {
            update_config = argv[++i];
        } else {
            std::cerr << "usage: zuvi-host --data-dir DIR [--clock YYYY-MM-DDTHH:MM:SS] [--ca-file PATH] [--update-config FILE]\n";
            return 2;
        }
    }
    if (data_dir.empty()) {
        std::cerr << "usage: zuvi-host --data-dir DIR [--clock YYYY-MM-DDTHH:MM:SS] [--ca-file PATH] [--update-config FILE]\n";
        return 2;
    }
    zuvi::host::MovableClock clock;
    if (!clock_text.empty() && !clock.set(clock_text)) {
        std::cerr << "zuvi-host: --clock attend AAAA-MM-JJTHH:MM:SS\n";
        return 2;
    }
    // Tests only: a throw-away authority trusted on top of the system's, and
    // update servers and signing key of the test's own.
    if (auto applied = zuvi::app::apply_test_network(ca_file, update_config); !applied) {
        std::cerr << "zuvi-host: " << applied.error() << "\n";
        return 2;
    }
    // Tests only: ZUVI_TEST_RESTORE_PAUSE=<point> holds a restore at that
    // point, with its locks, while the file "restore-pause.<point>" it writes
    // in the data folder exists; tests kill the host there or remove the
    // file. ZUVI_TEST_EXCHANGE_PAUSE=<point> holds an exchange export or
    // import the same way ("exchange-pause.<point>"), and
    // ZUVI_TEST_BACKUP_PAUSE=<point> a backup ("backup-pause.<point>").
    // Only this test host reads the variables, never the desktop program.
    const char* restore_point = std::getenv("ZUVI_TEST_RESTORE_PAUSE");
    const char* exchange_point = std::getenv("ZUVI_TEST_EXCHANGE_PAUSE");
    const char* backup_point = std::getenv("ZUVI_TEST_BACKUP_PAUSE");
    if ((restore_point && *restore_point) || (exchange_point && *exchange_point) || (backup_point && *backup_point)) {
        zuvi::backup::set_pause_hook([dir = std::filesystem::path(data_dir),
                                      restore = std::string(restore_point ? restore_point : ""),
                                      exchange = std::string(exchange_point ? exchange_point : ""),
                                      backup = std::string(backup_point ? backup_point : "")](std::string_view at) {
            const char* prefix = at == restore    ? "restore-pause."
                                 : at == exchange ? "exchange-pause."
                                 : at == backup   ? "backup-pause."
                                                  : nullptr;
            if (!prefix || at.empty()) return;
            const auto flag = dir / (prefix + std::string(at));
            std::ofstream(flag) << "paused\n";
            std::error_code ec;
            while (std::filesystem::exists(flag, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    // Not std::cin and std::cout: their buffers would keep the last requests
    // and replies, codes and medical texts among them.
    zuvi::host::WipingFdBuf in_buf(STDIN_FILENO, zuvi::host::WipingFdBuf::Direction::In);
    zuvi::host::WipingFdBuf out_buf(STDOUT_FILENO, zuvi::host::WipingFdBuf::Direction::Out);
    std::istream in(&in_buf);
    std::ostream out(&out_buf);
    return zuvi::host::serve(data_dir, clock, in, out);
}
