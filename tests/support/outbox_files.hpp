#pragma once
// Looking at what a host wrote into the outbox "envoi" and which platform
// effects it reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "testkit.hpp"

namespace zuvi::testkit {

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// The files under "envoi", as paths relative to it.
inline std::vector<std::filesystem::path> outbox(const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    if (!fs::exists(data_dir / "envoi")) return out;
    for (const auto& e : fs::recursive_directory_iterator(data_dir / "envoi"))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), data_dir / "envoi"));
    return out;
}

// A sub-folder name of the outbox: 32 lower-case hexadecimal characters.
inline bool is_random_folder(const std::string& name) {
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The effect lines the host reported since the last look; the other lines are dropped.
inline std::vector<Json> effects(HostProcess& h) {
    std::vector<Json> out;
    for (const auto& l : h.other)
        if (l.contains("effect")) out.push_back(l);
    h.other.clear();
    return out;
}

}  // namespace zuvi::testkit
