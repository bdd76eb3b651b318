// Quillo installed: `cmake --install` lays out the FHS tree with files a desktop accepts, and
// the Debian package built from it installs into a bare root whose program starts with its
// private ONNX Runtime and nothing from the build tree.

#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One id names the desktop entry, the metainfo file and the icon; the install test also expects it
// in the entry's Icon= line and in the metainfo launchable.
const std::string kAppId = "io.github.quillo.Quillo";

// QUILLO_BUILD_DIR picks the build tree; when it is unset the current directory is used, so a run
// from inside the build tree finds CPackConfig.cmake and app/quillo there.
std::filesystem::path buildDir() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return build ? build : ".";
}

// Reads the file whole in binary mode. A path that cannot be opened inserts nothing and gives an
// empty string, so the boot wait can poll a log that does not exist yet.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exit status and both captured streams of one tool run, kept as std::string so gtest messages and
// matchers can use them directly.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The timeout defaults to a minute, and callers raise it for slow tools: 120 s for cmake --install
// and 600 s for cpack. The environment defaults to the test's own.
ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QByteArray out, err;
    ToolRun r;
    r.status = testenv::runProgram(program, arguments, env, &out, &err, timeoutMs);
    r.out = out.toStdString();
    r.err = err.toStdString();
    return r;
}

// Qt process arguments take QString, so every filesystem path passes through here.
QString str(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The DT_RUNPATH (or DT_RPATH) of an ELF file, as readelf prints it.
std::string runPath(const std::filesystem::path& elf) {
    const ToolRun r = run("readelf", {"-d", str(elf)});
    // readelf prints "(RUNPATH) Library runpath: [...]" or "(RPATH) Library rpath: [...]", and
    // r(?:un)?path matches both. The bracketed list is captured unsplit.
    const QRegularExpressionMatch m =
        QRegularExpression(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\])")
            .match(QString::fromStdString(r.out));
    // With no match the result is empty, so a program without a runpath fails the equality check
    // in the install test.
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// Each NEEDED soname is returned in the order readelf prints it. A readelf failure gives an empty
// list, which the package test asserts against.
std::vector<std::string> neededLibraries(const std::filesystem::path& elf) {
    const ToolRun r = run("readelf", {"-d", str(elf)});
    std::vector<std::string> needed;
    auto matches = QRegularExpression(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])")
                       .globalMatch(QString::fromStdString(r.out));
    while (matches.hasNext()) {
        needed.push_back(matches.next().captured(1).toStdString());
    }
    return needed;
}

// The Debian package that ships `library` for this machine's architecture, or empty.
std::string packageOf(const std::string& library) {
    // The pattern only matches the x86_64-linux-gnu directory, so copies of the same soname under
    // other architectures' directories are not found.
    const ToolRun r = run("dpkg", {"-S", QString::fromStdString("*/x86_64-linux-gnu/" + library)});
    if (r.status != 0) {
        return {};
    }
    // dpkg -S prints lines such as "libc6:amd64: /usr/lib/x86_64-linux-gnu/libc.so.6". Cutting at
    // the first ':' or ',' keeps the first package name without its architecture, here "libc6".
    return r.out.substr(0, r.out.find_first_of(":,"));
}

// Why a udev rules file breaks the rule grammar (udev(7)), naming the line, or empty. Each
// line is a comment, blank, or comma-separated KEY OP "value" pairs, where KEY may carry an
// {attribute}; match keys take == or != only, assignment keys =, +=, -= or := only.
std::string udevRulesError(const std::string& text) {
    // A key that is in none of the three sets is rejected as an unknown udev key.
    static const std::set<std::string> matchOnly = {
        "ACTION",  "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER",
        "DRIVERS", "ATTRS",   "TAGS",   "TEST",    "PROGRAM",   "RESULT",     "CONST"};
    static const std::set<std::string> either = {"NAME", "SYMLINK", "TAG", "ENV", "ATTR", "SYSCTL"};
    static const std::set<std::string> assignOnly = {
        "OWNER", "GROUP", "MODE", "SECLABEL", "OPTIONS", "RUN", "IMPORT", "LABEL", "GOTO"};
    std::istringstream lines(text);
    std::string line;
    // Line numbers start at 1 and count comment and blank lines, so messages point at the real
    // line in the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        std::size_t i = line.find_first_not_of(" \t");
        // A line is skipped only if it is all whitespace or if its first non-blank character is
        // '#'.
        if (i == std::string::npos || line[i] == '#') {
            continue;
        }
        for (;;) {
            const std::size_t keyStart = i;
            // A key is a run of upper-case letters and underscores. Anything else at that
            // position, such as a space or a lower-case letter, leaves the key empty.
            while (i < line.size() &&
                   (std::isupper(static_cast<unsigned char>(line[i])) || line[i] == '_')) {
                ++i;
            }
            const std::string key = line.substr(keyStart, i - keyStart);
            if (key.empty()) {
                return where + "a key expected at column " + std::to_string(i + 1);
            }
            // "{}" and a brace that is never closed are both rejected. Otherwise scanning resumes
            // just past '}'.
            if (i < line.size() && line[i] == '{') {
                const std::size_t close = line.find('}', i);
                if (close == std::string::npos || close == i + 1) {
                    return where + "an empty or unclosed {attribute} after " + key;
                }
                i = close + 1;
            }
            std::string op;
            // The two-character operators are tried before "=". If "=" came first, "==" would read
            // as "=" with a value starting at '=', and the error would be reported as an unquoted
            // value.
            for (const char* candidate : {"==", "!=", "+=", "-=", ":=", "="}) {
                if (line.compare(i, std::strlen(candidate), candidate) == 0) {
                    op = candidate;
                    break;
                }
            }
            if (op.empty()) {
                return where + "no operator after " + key;
            }
            i += op.size();
            const bool match = op == "==" || op == "!=";
            // The checks run in a fixed order: operator kind for match-only keys, then for
            // assign-only keys, then unknown keys. Because the operator is parsed first,
            // "KERNAL==" is reported as an unknown key and not as a missing operator.
            if (matchOnly.count(key) && !match) {
                return where + key + " is matched with == or !=, not assigned with " + op;
            }
            if (assignOnly.count(key) && match) {
                return where + key + " is assigned, not matched with " + op;
            }
            if (!matchOnly.count(key) && !either.count(key) && !assignOnly.count(key)) {
                return where + "no udev key " + key;
            }
            // The opening quote must follow the operator directly; a space before it counts as an
            // unquoted value.
            if (i >= line.size() || line[i] != '"') {
                return where + "the value of " + key + " is not quoted";
            }
            ++i;
            while (i < line.size() && line[i] != '"') {
                // A backslash skips the next character, so \" does not end the value. A trailing
                // backslash can move i past the end, and the check below catches that.
                i += line[i] == '\\' ? 2 : 1;
            }
            if (i >= line.size()) {
                return where + "the value of " + key + " has no closing quote";
            }
            ++i;
            // Only blanks may follow a value. Reaching the end of the line here ends the line
            // cleanly.
            i = line.find_first_not_of(" \t", i);
            if (i == std::string::npos) {
                break;
            }
            if (line[i] != ',') {
                return where + "a comma expected after the value of " + key;
            }
            // A comma must be followed by another pair; "KERNEL==\"uinput\"," at line end is an
            // error.
            i = line.find_first_not_of(" \t", i + 1);
            if (i == std::string::npos) {
                return where + "a comma with nothing after it";
            }
        }
    }
    // An empty string means the whole text was accepted, and callers compare against "".
    return {};
}

// The rule's syntax: through `udevadm verify` where this systemd has it (253 on), else through
// the grammar above.
void expectValidUdevRules(const std::filesystem::path& rules) {
    // When `verify --help` fails, udevadm has no verify command and only the local grammar below
    // judges the file.
    const ToolRun help = run("udevadm", {"verify", "--help"});
    if (help.status == 0) {
        const ToolRun verify = run("udevadm", {"verify", str(rules)});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }
    // The grammar check runs even when udevadm verify also passed.
    EXPECT_EQ(udevRulesError(fileText(rules)), "") << rules;
}

// The one rule the package must ship after its comment line. It is also the first case the grammar
// test must accept.
const char* const kUinputRule =
    "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
    "OPTIONS+=\"static_node=uinput\"\n";

}  // namespace

TEST(Packaging, TheUdevRuleGrammarTakesGoodRulesAndNamesTheFaultOfBadOnes) {
    struct Case {
        const char* text;
        const char* fault;  // empty: accepted
    };
    const Case cases[] = {
        {kUinputRule, ""},
        {"# a comment\n\n  \nKERNEL==\"uinput\", MODE=\"0660\", GROUP=\"input\"\n", ""},
        {"ATTR{name}==\"x\", ENV{ID_INPUT}=\"1\", RUN+=\"/bin/true\"\n", ""},
        {"KERNEL==\"uinput\", TAG+=uaccess\n", "line 1: the value of TAG is not quoted"},
        {"KERNEL=\"uinput\", TAG+=\"uaccess\"\n",
         "line 1: KERNEL is matched with == or !=, not assigned with ="},
        {"# ok\nKERNEL==\"uinput\" TAG+=\"uaccess\"\n",
         "line 2: a comma expected after the value of KERNEL"},
        {"KERNEL==\"uinput\", TAG+=\"uaccess\n", "line 1: the value of TAG has no closing quote"},
        {"KERNEL==\"uinput\", OPTIONS==\"static_node=uinput\"\n",
         "line 1: OPTIONS is assigned, not matched with =="},
        {"KERNAL==\"uinput\"\n", "line 1: no udev key KERNAL"},
        {"KERNEL==\"uinput\",\n", "line 1: a comma with nothing after it"},
        {"KERNEL \"uinput\"\n", "line 1: no operator after KERNEL"},
    };
    // Each case's fault is the exact expected message, so any change in wording or in line
    // counting breaks it.
    for (const Case& c : cases) {
        EXPECT_EQ(udevRulesError(c.text), c.fault) << c.text;
    }
}

TEST(Packaging, InstallLaysOutTheTreeWithFilesTheDesktopAccepts) {
    const auto prefix = testenv::freshDir("prefix");
    // Installs into a fresh prefix, so files left by earlier runs cannot satisfy the checks.
    const ToolRun install =
        run("cmake", {"--install", str(buildDir()), "--prefix", str(prefix)}, 120000);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const auto desktop = prefix / "share" / "applications" / (kAppId + ".desktop");
    const auto metainfo = prefix / "share" / "metainfo" / (kAppId + ".metainfo.xml");
    const auto icon =
        prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / (kAppId + ".svg");
    const auto program = prefix / "bin" / "quillo";
    const auto udevRule = prefix / "lib" / "udev" / "rules.d" / "70-quillo-uinput.rules";
    for (const auto& file : {desktop, metainfo, icon, program, udevRule,
                             prefix / "lib" / "quillo" / "libonnxruntime.so.1"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    }

    const ToolRun desktopCheck = run("desktop-file-validate", {str(desktop)});
    EXPECT_EQ(desktopCheck.status, 0) << desktopCheck.out << desktopCheck.err;
    // desktop-file-validate can exit 0 and still print warnings; any output at all fails the test.
    EXPECT_EQ(desktopCheck.out + desktopCheck.err, "") << "warnings count too";
    const ToolRun metainfoCheck =
        run("appstreamcli", {"validate", "--no-net", "--explain", str(metainfo)});
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.out << metainfoCheck.err;
    // Lines containing "W:" are appstreamcli warnings; they fail the test even though the exit
    // status is 0.
    EXPECT_THAT(metainfoCheck.out, Not(HasSubstr("W:"))) << metainfoCheck.out;

    // The entry names the program and the icon by the one application id.
    const std::string entry = fileText(desktop);
    EXPECT_THAT(entry, HasSubstr("\nIcon=" + kAppId + "\n"));
    EXPECT_THAT(entry, HasSubstr("\nExec=quillo\n"));
    EXPECT_THAT(entry, HasSubstr("Categories=Utility;Accessibility;"));
    EXPECT_THAT(entry, HasSubstr("\nName[ru]="));
    EXPECT_THAT(entry, HasSubstr("\nComment[ru]="));
    EXPECT_THAT(fileText(metainfo),
                HasSubstr("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"));

    // The installed program looks for its libraries next to itself, never in the build tree.
    EXPECT_EQ(runPath(program), "$ORIGIN/../lib/quillo");

    // The icon draws, and a copy is kept for a look.
    const QImage drawn = QImage(str(icon)).scaled(128, 128);
    // A null image means the SVG could not be loaded at all.
    ASSERT_FALSE(drawn.isNull()) << "the SVG icon did not load";
    // Counts pixels with alpha above 200. More than half of 128×128 = 16384, that is over 8192,
    // must pass, so a blank or mostly transparent drawing fails.
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            opaque += qAlpha(drawn.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(opaque, 128 * 128 / 2);
    // The PNG goes under the build tree's screenshots directory, and the directory is created
    // first.
    std::filesystem::create_directories(buildDir() / "screenshots");
    drawn.save(str(buildDir() / "screenshots" / "application-icon.png"));
}

TEST(Packaging, TheDebianPackageInstallsAndItsProgramFindsItsOwnRuntime) {
    const auto out = testenv::freshDir("package");
    const ToolRun pack = run(
        "cpack", {"-G", "DEB", "--config", str(buildDir() / "CPackConfig.cmake"), "-B", str(out)},
        600000);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::filesystem::path deb;
    // If cpack writes more than one .deb, whichever the iterator yields last is used.
    for (const auto& item : std::filesystem::directory_iterator(out)) {
        if (item.path().extension() == ".deb") {
            deb = item.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << pack.out;

    // Every library the program links comes from a package the .deb depends on.
    const std::string depends = run("dpkg-deb", {"-f", str(deb), "Depends"}).out;
    std::set<std::string> dependedOn;
    for (const QString& item : QString::fromStdString(depends).split(',')) {
        // Each Depends item is cut to its bare name. For example, " libc6 (>= 2.34)" becomes
        // "libc6" at the space, and "foo:any" becomes "foo" at the colon.
        dependedOn.insert(item.trimmed().section(' ', 0, 0).section(':', 0, 0).toStdString());
    }
    // The libraries are read from the build tree's binary, not from the unpacked one.
    const auto needed = neededLibraries(buildDir() / "app" / "quillo");
    ASSERT_FALSE(needed.empty());
    for (const std::string& library : needed) {
        // The ONNX Runtime ships inside the package under /usr/lib/quillo, so it needs no Depends
        // entry.
        if (library == "libonnxruntime.so.1") {
            continue;
        }
        const std::string package = packageOf(library);
        ASSERT_FALSE(package.empty()) << library << " belongs to no package here";
        EXPECT_TRUE(dependedOn.count(package))
            << library << " comes from " << package << ", which Depends lacks: " << depends;
    }
    // Loaded, not linked: the icon engine, and the platform plugin of a Wayland-only session.
    for (const char* loaded : {"libqt6svg6", "qt6-wayland"}) {
        EXPECT_TRUE(dependedOn.count(loaded)) << loaded << " missing from Depends: " << depends;
    }
    EXPECT_THAT(run("dpkg-deb", {"-f", str(deb), "Recommends"}).out, HasSubstr("xdotool"));

    const auto root = testenv::freshDir("root");
    // dpkg -x only unpacks the files; it runs no maintainer scripts and checks no dependencies.
    const ToolRun unpack = run("dpkg", {"-x", str(deb), str(root)});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const auto program = root / "usr" / "bin" / "quillo";
    const auto runtime = root / "usr" / "lib" / "quillo" / "libonnxruntime.so.1";
    ASSERT_TRUE(std::filesystem::is_regular_file(program));
    ASSERT_TRUE(std::filesystem::is_regular_file(runtime));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "usr" / "share" / "applications" /
                                                 (kAppId + ".desktop")));

    // The udev rule that lets the logged-in user's Quillo make its virtual keyboard, where
    // udev reads the rules of packages, with one rule and its comment.
    const auto rule = root / "usr" / "lib" / "udev" / "rules.d" / "70-quillo-uinput.rules";
    ASSERT_TRUE(std::filesystem::is_regular_file(rule));
    EXPECT_THAT(run("dpkg-deb", {"-c", str(deb)}).out,
                HasSubstr("./usr/lib/udev/rules.d/70-quillo-uinput.rules"));
    const std::string ruleText = fileText(rule);
    // The first line must be a comment. Everything after it must equal kUinputRule exactly, which
    // allows only one rule and requires its final newline.
    EXPECT_EQ(ruleText.substr(0, 2), "# ");
    EXPECT_EQ(ruleText.substr(ruleText.find('\n') + 1), kUinputRule);
    expectValidUdevRules(rule);
    // Masking with perms::all keeps only permission bits, so the mode must be exactly 0644.
    EXPECT_EQ(std::filesystem::status(rule).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    testenv::DesktopSession desktop({.sessionBus = true});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    const auto home = testenv::freshDir("home");
    QProcessEnvironment env = desktop.environment();
    // With LD_LIBRARY_PATH removed, only the binary's runpath and the system paths can supply
    // libraries.
    env.remove("LD_LIBRARY_PATH");
    // A fresh home and XDG directories put the log at home/state/Quillo/quillo.log and keep the
    // user's real settings out of the run.
    env.insert("HOME", str(home));
    env.insert("XDG_CONFIG_HOME", str(home / "config"));
    env.insert("XDG_STATE_HOME", str(home / "state"));
    env.insert("XDG_DATA_HOME", str(home / "data"));
    QProcess quillo;
    quillo.setProcessEnvironment(env);
    quillo.start(str(program), {});
    ASSERT_TRUE(quillo.waitForStarted(5000));
    const auto log = home / "state" / "Quillo" / "quillo.log";
    const bool booted = testenv::waitUntil(
        [&] { return fileText(log).find("App: bootstrap tapOk=") != std::string::npos; },
        std::chrono::seconds(20));
    // The maps file is read before terminate(), while the process normally still runs; if the
    // process has already exited, the file reads empty.
    const std::string maps = fileText("/proc/" + std::to_string(quillo.processId()) + "/maps");
    // Standard error is only read once the program has stopped, to explain a failed boot.
    const std::string err =
        quillo.state() == QProcess::Running ? "" : quillo.readAllStandardError().toStdString();
    EXPECT_TRUE(booted) << err << fileText(log);
    // The runtime in memory is the package's own copy.
    EXPECT_THAT(maps, HasSubstr(std::filesystem::canonical(runtime).string()));
    // A mapping from the build tree's copy would mean the runpath or the environment still reached
    // it.
    EXPECT_THAT(maps, Not(HasSubstr("third_party/onnxruntime")));
    quillo.terminate();
    EXPECT_TRUE(quillo.waitForFinished(5000));
}
