// The "start at login" toggle: the user's autostart entry is written, read back and removed,
// and a desktop's own switch-off inside the entry counts as off.

#include "core/LoginAutostart.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>

#include <fstream>
#include <sstream>

using ::testing::HasSubstr;

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// desktop-file-validate's verdict: empty when the entry is valid.
std::string validatorComplaints(const std::filesystem::path& entry) {
    // Runs the external validator on the entry file. A failure to finish within ten seconds is
    // returned as a message, so the comparison with "" fails and shows why.
    QProcess validator;
    validator.start("desktop-file-validate", {QString::fromStdString(entry.string())});
    if (!validator.waitForFinished(10000)) {
        return "desktop-file-validate did not run";
    }
    // Output on either stream counts, so warnings fail the check too, not only a non-zero exit
    // code.
    const QByteArray out = validator.readAllStandardOutput() + validator.readAllStandardError();
    return validator.exitCode() == 0 && out.trimmed().isEmpty() ? std::string() : out.toStdString();
}

}  // namespace

// A fresh folder starts off. Switching on writes an entry that the validator accepts, with Exec
// set to the executable path and Icon set. Switching off deletes the file.
TEST(LoginAutostart, OffUntilSwitchedOnThenWrittenAndRemoved) {
    const auto folder = testenv::freshDir("config") / "autostart";
    LoginAutostart autostart(folder, "/usr/bin/quillo");
    QSignalSpy changes(&autostart, &LoginAutostart::changed);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(autostart.entryFile(), folder / "io.github.quillo.Quillo.desktop");

    // nullopt means success; a failure comes back as a message.
    ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
    EXPECT_TRUE(autostart.enabled());
    const std::string text = fileText(autostart.entryFile());
    EXPECT_THAT(text, HasSubstr("\nExec=/usr/bin/quillo\n"));
    EXPECT_THAT(text, HasSubstr("\nIcon=io.github.quillo.Quillo\n"));
    EXPECT_EQ(validatorComplaints(autostart.entryFile()), "");

    ASSERT_EQ(autostart.setEnabled(false), std::nullopt);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(std::filesystem::exists(autostart.entryFile()));
    // Switching off what is already off is no failure.
    EXPECT_EQ(autostart.setEnabled(false), std::nullopt);

    // The repeated switch-off also emits changed, so three signals arrive for three calls: on,
    // off, off.
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0][0].toBool(), true);
    EXPECT_EQ(changes[1][0].toBool(), false);
}

TEST(LoginAutostart, AnEntrySwitchedOffByTheDesktopReadsAsOffAndIsReplacedWhenSwitchedOn) {
    // Each line is a way a desktop marks an entry as off inside it. Such an entry reads as
    // disabled even though the file exists.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(line);
        const auto folder = testenv::freshDir("autostart");
        LoginAutostart autostart(folder, "/usr/bin/quillo");
        // The entry carries an old Exec path. Switching on must rewrite it with the current
        // executable.
        std::ofstream(autostart.entryFile()) << "[Desktop Entry]\nType=Application\nName=Quillo\n"
                                             << "Exec=/old/quillo\n"
                                             << line << "\n";
        EXPECT_FALSE(autostart.enabled());

        ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
        EXPECT_TRUE(autostart.enabled());
        EXPECT_THAT(fileText(autostart.entryFile()), HasSubstr("Exec=/usr/bin/quillo\n"));
    }
    // The same key in another group is not the entry's own switch.
    const auto folder = testenv::freshDir("autostart");
    LoginAutostart autostart(folder, "/usr/bin/quillo");
    std::ofstream(autostart.entryFile())
        << "[Desktop Entry]\nType=Application\nName=Quillo\nExec=quillo\n"
        << "[Desktop Action quit]\nHidden=true\n";
    // Hidden=true under a desktop action group does not disable the entry, because only the
    // [Desktop Entry] group's keys count.
    EXPECT_TRUE(autostart.enabled());
}

// A plain file sits where the autostart folder must be created. Switching on then returns a
// message naming that path, leaves the state off, emits no changed signal and logs that autostart
// was not changed.
TEST(LoginAutostart, AFolderThatCannotBeMadeIsReportedAndLogged) {
    const auto config = testenv::freshDir("config");
    std::ofstream(config / "autostart") << "a file where the folder should be";
    LoginAutostart autostart(config / "autostart", "/usr/bin/quillo");
    QSignalSpy changes(&autostart, &LoginAutostart::changed);
    testenv::LogCapture log;

    const std::optional<std::string> failure = autostart.setEnabled(true);
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, HasSubstr((config / "autostart").string()));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(changes.size(), 0);
    EXPECT_TRUE(log.contains(testenv::supportlines::kAutostartUnchanged));
}

// Plain and non-ASCII paths pass unchanged, and % is doubled even without quotes. A space forces
// double quotes. Inside quotes, a quote, $, backslash or backtick gets two backslashes in the file
// text, written here as four in the C++ literals: "/opt/$HOME/quillo" becomes
// "/opt/\\$HOME/quillo".
TEST(LoginAutostart, ExecutablePathsAreQuotedAndEscapedForTheExecKey) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/quillo", "/usr/bin/quillo"},
        {"/home/анна/bin/quillo", "/home/анна/bin/quillo"},
        {"/opt/my apps/quillo", "\"/opt/my apps/quillo\""},
        {"/opt/100%/quillo", "/opt/100%%/quillo"},
        {"/opt/say \"hi\"/quillo", "\"/opt/say \\\\\"hi\\\\\"/quillo\""},
        {"/opt/$HOME/quillo", "\"/opt/\\\\$HOME/quillo\""},
        {"/opt/back\\slash/quillo", "\"/opt/back\\\\\\\\slash/quillo\""},
        {"/opt/tick`s/quillo", "\"/opt/tick\\\\`s/quillo\""},
    };
    // Each form is also written into a real entry and checked by the validator, not just compared
    // as a string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopExecArgument(c.path), c.exec);
        // Every form must make an entry the desktop accepts.
        const auto folder = testenv::freshDir("autostart");
        LoginAutostart autostart(folder, c.path);
        ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
        EXPECT_EQ(validatorComplaints(autostart.entryFile()), "");
    }
}

// An absolute XDG_CONFIG_HOME gives <value>/autostart. A relative value falls back to
// $HOME/.config/autostart. The variable is restored at the end so that later tests see the
// original value.
TEST(LoginAutostart, TheUserFolderFollowsXdgConfigHome) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/elsewhere");
    EXPECT_EQ(LoginAutostart::userFolder(), std::filesystem::path("/tmp/elsewhere/autostart"));
    // A relative value is invalid by the base-directory rules and is ignored.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(LoginAutostart::userFolder(),
              std::filesystem::path(qgetenv("HOME").toStdString()) / ".config" / "autostart");
    qputenv("XDG_CONFIG_HOME", saved);
}
