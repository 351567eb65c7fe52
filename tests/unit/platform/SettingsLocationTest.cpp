/*
 * Checks where the settings file is placed and how its folders come into being.
 * chooseSettingsLocation gets the program's folder, the built-in install folder, XDG_CONFIG_HOME
 * and the home folder as plain strings, so the user's real environment plays no part. The second
 * test then writes through TIniFile to a path of the kind chosen for an installed program.
 */
#include "platform/SettingsLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::chooseSettingsLocation;
using platform::TIniFile;
using platform::TSettingsInputs;

namespace {

class SettingsLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = fs::temp_directory_path() /
                ("kestrova-place-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FRoot);
        fs::create_directories(FRoot);
        // Resolves links in the temporary path itself, so that expected paths built from FRoot
        // have one spelling. canonical needs an existing folder, hence the order.
        FRoot = fs::canonical(FRoot);
    }
    void TearDown() override { fs::remove_all(FRoot); }
    fs::path FRoot;
};

// One table over the rules: the program lives in <root>/prefix/bin, the prefix it was
// built for is <root>/prefix unless a case says otherwise.
TEST_F(SettingsLocationTest, ChoosesByPlace) {
    const fs::path bin = FRoot / "prefix" / "bin";
    const fs::path elsewhere = FRoot / "portable";
    fs::create_directories(bin);
    fs::create_directories(elsewhere);
    // A second name for the same prefix: the install folder must be matched as a place on disk,
    // not as text.
    fs::create_directory_symlink(FRoot / "prefix", FRoot / "prefix-link");
    const std::string home = (FRoot / "home").string();
    const std::string beside = (bin / "kestrova").string();
    const std::string fromHome = home + "/.config/kestrova/kestrova";

    enum TBeside { bsNothing, bsFile, bsDanglingLink };
    struct TCase {
        const char* what;
        TBeside besideEntry;
        std::string installBinDir;
        std::string xdgConfigHome;
        std::string home;
        std::string expected;
        // True where the file goes into a kestrova folder under the configuration folder, false
        // where it stays beside the program.
        bool ownFolder;
    };
    // The cases follow the order of the decision. An entry beside the program wins; otherwise the
    // program must be running from the folder it was built for. Then an absolute XDG_CONFIG_HOME
    // is used, or else .config in the home folder, and with neither the file stays beside the
    // program.
    const TCase cases[] = {
        {"a file beside an installed program wins", bsFile, bin, "/cfg", home, beside, false},
        {"so does a link beside it, whose target is not made yet", bsDanglingLink, bin, "/cfg",
         home, beside, false},
        {"installed, XDG_CONFIG_HOME set", bsNothing, bin, "/cfg", home, "/cfg/kestrova/kestrova",
         true},
        {"installed, XDG_CONFIG_HOME unset", bsNothing, bin, "", home, fromHome, true},
        {"installed, a relative XDG_CONFIG_HOME is ignored", bsNothing, bin, "cfg", home, fromHome,
         true},
        {"installed, the prefix named through a link", bsNothing, (FRoot / "prefix-link/bin"),
         "/cfg", home, "/cfg/kestrova/kestrova", true},
        {"installed, the bin folder named with dot-dot", bsNothing, (bin / "../bin"), "", home,
         fromHome, true},
        {"installed, but no home and no usable XDG_CONFIG_HOME", bsNothing, bin, "cfg", "", beside,
         false},
        {"built for another prefix", bsNothing, elsewhere, "/cfg", home, beside, false},
        {"built for a prefix that does not exist", bsNothing, (FRoot / "absent/bin"), "/cfg", home,
         beside, false},
    };
    for (const TCase& c : cases) {
        // Clears the entry left by the case before; remove deletes a link itself, not its target,
        // and does not mind if nothing is there.
        fs::remove(beside);
        // The link's target lies in a folder that does not exist, so a check that followed links
        // would wrongly find nothing beside the program.
        if (c.besideEntry == bsFile)
            std::ofstream(beside) << "[Main]\n";
        else if (c.besideEntry == bsDanglingLink)
            fs::create_symlink(FRoot / "elsewhere" / "kestrova", beside);
        const auto location = chooseSettingsLocation(
            TSettingsInputs{bin.string(), c.installBinDir, c.xdgConfigHome, c.home});
        EXPECT_EQ(location.path, c.expected) << c.what;
        EXPECT_EQ(location.ownFolder, c.ownFolder) << c.what;
    }
}

// The settings file's own folder and the missing ones above it are made by the first
// write, closed to other users; folders that exist keep their mode. A file whose folder
// is not its own does not make one.
TEST_F(SettingsLocationTest, FirstWriteMakesTheFolders) {
    const fs::path home = FRoot / "home";
    fs::create_directory(home);
    ::chmod(home.c_str(), 0755);
    const fs::path file = home / ".config" / "kestrova" / "kestrova";

    // Without the second argument the write fails, and not even the upper folder .config may be
    // left behind.
    EXPECT_FALSE(TIniFile(file.string()).writeInteger("Main", "Left", 5));
    EXPECT_FALSE(fs::exists(home / ".config"));

    TIniFile settings(file.string(), true);
    ASSERT_TRUE(settings.writeInteger("Main", "Left", 5));
    // A separate object reads the value, so it must have come from the disk.
    EXPECT_EQ(TIniFile(file.string()).readInteger("Main", "Left", 0), 5);
    for (const fs::path& folder : {home / ".config", home / ".config" / "kestrova"}) {
        struct stat entry {};
        ASSERT_EQ(::stat(folder.c_str(), &entry), 0) << folder;
        // 077 covers the rights of group and others: a folder made with 0700 gives 0, one with
        // 0755 would give 055.
        EXPECT_EQ(entry.st_mode & 077, 0u) << folder;
    }
    struct stat entry {};
    ASSERT_EQ(::stat(home.c_str(), &entry), 0);
    // The home folder existed before, so it keeps the 0755 set above and is not closed like the
    // new ones.
    EXPECT_EQ(entry.st_mode & 0777, 0755u);
    // Later writes find the folder made.
    EXPECT_TRUE(settings.writeInteger("Main", "Top", 7));
    EXPECT_EQ(settings.readInteger("Main", "Left", 0), 5);
}

} // namespace
