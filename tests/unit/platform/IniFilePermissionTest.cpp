// What an ordinary user may not write stays as it is. Root may write any file, so these
// run as an ordinary user (label "asuser": scripts/test.sh drops root for them) and are
// skipped when run as root.
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::TIniFile;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A rename needs only the folder's permission: the file's own must hold the write back.
TEST(IniFilePermissionTest, AReadOnlyFileIsNotReplacedAlthoughItsFolderIsWritable) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file; run as an ordinary user";
    const fs::path dir =
        fs::temp_directory_path() / ("kestrova-ini-ro-" + std::to_string(::getpid()));
    const struct {
        const char* way;
        bool throughLink;
    } cases[] = {{"the file itself", false}, {"behind a link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path file = dir / (c.throughLink ? "real" : "kestrova");
        const std::string before = "[Main]\nTray=0\nLeft=3\n";
        std::ofstream(file, std::ios::binary) << before;
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        if (c.throughLink)
            fs::create_symlink("real", dir / "kestrova");
        struct stat old {};
        ASSERT_EQ(::stat(file.c_str(), &old), 0);

        TIniFile ini((dir / "kestrova").string());
        EXPECT_FALSE(ini.writeInteger("Main", "Left", 99));
        EXPECT_EQ(contents(file), before);
        struct stat now {};
        ASSERT_EQ(::lstat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, old.st_ino) << "the same file, not a replacement";
        EXPECT_EQ(now.st_mode & 07777, 0444u);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / "kestrova")), c.throughLink);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}),
                  c.throughLink ? 2 : 1)
            << "no temporary file left";
    }
    fs::remove_all(dir);
}
