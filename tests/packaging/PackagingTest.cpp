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

#include <fstream>
#include <set>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kAppId = "io.github.quillo.Quillo";

std::filesystem::path buildDir() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return build ? build : ".";
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QByteArray out, err;
    ToolRun r;
    r.status = testenv::runProgram(program, arguments, env, &out, &err, timeoutMs);
    r.out = out.toStdString();
    r.err = err.toStdString();
    return r;
}

QString str(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The DT_RUNPATH (or DT_RPATH) of an ELF file, as readelf prints it.
std::string runPath(const std::filesystem::path& elf) {
    const ToolRun r = run("readelf", {"-d", str(elf)});
    const QRegularExpressionMatch m =
        QRegularExpression(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\])")
            .match(QString::fromStdString(r.out));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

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
    const ToolRun r = run("dpkg", {"-S", QString::fromStdString("*/x86_64-linux-gnu/" + library)});
    if (r.status != 0) {
        return {};
    }
    return r.out.substr(0, r.out.find_first_of(":,"));
}

}  // namespace

TEST(Packaging, InstallLaysOutTheTreeWithFilesTheDesktopAccepts) {
    const auto prefix = testenv::freshDir("prefix");
    const ToolRun install =
        run("cmake", {"--install", str(buildDir()), "--prefix", str(prefix)}, 120000);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const auto desktop = prefix / "share" / "applications" / (kAppId + ".desktop");
    const auto metainfo = prefix / "share" / "metainfo" / (kAppId + ".metainfo.xml");
    const auto icon =
        prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / (kAppId + ".svg");
    const auto program = prefix / "bin" / "quillo";
    for (const auto& file :
         {desktop, metainfo, icon, program, prefix / "lib" / "quillo" / "libonnxruntime.so.1"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    }

    const ToolRun desktopCheck = run("desktop-file-validate", {str(desktop)});
    EXPECT_EQ(desktopCheck.status, 0) << desktopCheck.out << desktopCheck.err;
    EXPECT_EQ(desktopCheck.out + desktopCheck.err, "") << "warnings count too";
    const ToolRun metainfoCheck =
        run("appstreamcli", {"validate", "--no-net", "--explain", str(metainfo)});
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.out << metainfoCheck.err;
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
    ASSERT_FALSE(drawn.isNull()) << "the SVG icon did not load";
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            opaque += qAlpha(drawn.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(opaque, 128 * 128 / 2);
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
        dependedOn.insert(item.trimmed().section(' ', 0, 0).section(':', 0, 0).toStdString());
    }
    const auto needed = neededLibraries(buildDir() / "app" / "quillo");
    ASSERT_FALSE(needed.empty());
    for (const std::string& library : needed) {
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
    const ToolRun unpack = run("dpkg", {"-x", str(deb), str(root)});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const auto program = root / "usr" / "bin" / "quillo";
    const auto runtime = root / "usr" / "lib" / "quillo" / "libonnxruntime.so.1";
    ASSERT_TRUE(std::filesystem::is_regular_file(program));
    ASSERT_TRUE(std::filesystem::is_regular_file(runtime));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "usr" / "share" / "applications" /
                                                 (kAppId + ".desktop")));

    testenv::DesktopSession desktop({.sessionBus = true});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    const auto home = testenv::freshDir("home");
    QProcessEnvironment env = desktop.environment();
    env.remove("LD_LIBRARY_PATH");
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
    const std::string maps = fileText("/proc/" + std::to_string(quillo.processId()) + "/maps");
    const std::string err =
        quillo.state() == QProcess::Running ? "" : quillo.readAllStandardError().toStdString();
    EXPECT_TRUE(booted) << err << fileText(log);
    // The runtime in memory is the package's own copy.
    EXPECT_THAT(maps, HasSubstr(std::filesystem::canonical(runtime).string()));
    EXPECT_THAT(maps, Not(HasSubstr("third_party/onnxruntime")));
    quillo.terminate();
    EXPECT_TRUE(quillo.waitForFinished(5000));
}
