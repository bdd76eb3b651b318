// Where the floating panels land and how they look on real desktops: on X11 under openbox,
// with and without a compositing manager (screenshots of the root window), and on headless
// sway through the layer shell (screenshots taken by the compositor, the focus as sway reports
// it). The screenshots are written into the build tree (screenshots/), to be looked at.

#include "Common/DebugLog.h"
#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "platform/linux/LayerShellSurface.h"
#include "platform/linux/X11Compositing.h"
#include "support/DesktopSession.h"
#include "support/QuilloHome.h"
#include "support/ScreenPixels.h"
#include "support/ShownWindow.h"
#include "support/TestEnvironment.h"
#include "support/WaylandSession.h"
#include "transcription/TranscriberFactory.h"
#include "ui/FloatingPanel.h"
#include "ui/HUDManager.h"
#include "ui/RecordingOverlay.h"
#include "ui/Toasts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <functional>

using State = AppController::State;

namespace {

using testenv::countPixels;
using testenv::dark;
using testenv::describe;
using testenv::near;
using testenv::red;
using testenv::screenshotDir;

QString screenshotPath(const std::string& name) {
    return QString::fromStdString((screenshotDir() / (name + ".png")).string());
}

// The black that the X server shows for a window's unpainted, transparent pixels.
bool unpaintedBlack(QColor c) {
    return c.red() < 6 && c.green() < 6 && c.blue() < 6;
}

// The root window as the X server shows it: what a user sees, compositing manager or not. Taken
// once `shows` holds for it: a compositing manager paints a new window a frame or more after it
// was mapped, and until then the screen may still show an earlier showing of the same panel.
// When it never holds, the last picture is returned for the checks to fail on.
QImage rootScreenshot(const std::string& name, const std::function<bool(const QImage&)>& shows) {
    QImage shot;
    testenv::waitUntil([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
        return shows(shot);
    });
    shot.save(screenshotPath(name));
    return shot;
}

// A plain coloured window under where the toasts float, so that what shows through their
// transparent parts is known.
struct Backdrop : QWidget {
    explicit Backdrop(QColor colour) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        setAutoFillBackground(true);
    }
};

}  // namespace

// ---- X11 ----

// Without a compositing manager the X server shows a translucent window's transparent pixels
// black; the panel paints them in its own colour then, and lets them through again once a
// compositing manager runs — and again opaque once it stops.
TEST(PanelsOnX11, OpaqueWithoutACompositingManagerAndTranslucentWithOne) {
    ASSERT_FALSE(x11::compositingManagerRunning()) << "the test desktop should start without one";
    const QColor backdropColour(30, 140, 200);
    Backdrop backdrop(backdropColour);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    backdrop.setGeometry(screen.right() - 700, 0, 700, 300);
    ASSERT_TRUE(testenv::showUntilExposed(&backdrop)) << "the backdrop window never showed";

    FloatingPanel panel;
    panel.setContent(
        new HUDFrame(new LearnedToast(std::vector<LearnedToast::Correction>{{"квило", "Квилло"}}),
                     60000, [] {}));
    panel.setFixedSize(500, learnedToastHeight(1));
    panel.placeTopRight(HUDManager::kMargin);
    ASSERT_FALSE(panel.onLayerShell());

    struct Phase {
        const char* name;
        bool compositor;
    };
    QProcess* compositor = nullptr;
    for (const Phase phase :
         {Phase{"x11-toast-no-compositor", false}, Phase{"x11-toast-xcompmgr", true},
          Phase{"x11-toast-compositor-stopped", false}}) {
        SCOPED_TRACE(phase.name);
        if (phase.compositor && !compositor) {
            compositor = testenv::sharedDesktop().startHelper("xcompmgr", {});
            ASSERT_TRUE(testenv::waitUntil([] { return x11::compositingManagerRunning(); }))
                << "xcompmgr did not take the compositing selection";
        } else if (!phase.compositor && compositor) {
            compositor->terminate();
            ASSERT_TRUE(compositor->waitForFinished(5000));
            ASSERT_TRUE(testenv::waitUntil([] { return !x11::compositingManagerRunning(); }));
        }
        // Each toast is a new showing, as the HUD makes it.
        panel.hide();
        panel.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        EXPECT_EQ(panel.drawsOpaque(), !phase.compositor);

        const QRect box = panel.frameGeometry();
        // The corner outside the rounded card, and the card's middle away from any text.
        const QPoint cornerAt = box.topLeft() + QPoint(1, 1);
        const QPoint cardAt(box.left() + 12, box.bottom() - 12);
        const QImage shot = rootScreenshot(phase.name, [&](const QImage& screen) {
            if (!screen.rect().contains(box)) {
                return false;
            }
            const QColor cornerNow = screen.pixelColor(cornerAt);
            const bool cardDrawn = screen.pixelColor(cardAt).lightness() < 100;
            return phase.compositor
                       ? cardDrawn && near(cornerNow, backdropColour)
                       : cardDrawn && near(cornerNow, panel.palette().color(QPalette::Window));
        });
        ASSERT_TRUE(shot.rect().contains(box)) << "the toast is off the screen";
        const QColor corner = shot.pixelColor(cornerAt);
        const QColor card = shot.pixelColor(cardAt);
        if (phase.compositor) {
            EXPECT_TRUE(near(corner, backdropColour))
                << "the transparent corner should show the window below: " << describe(corner);
            // The card is dark and translucent: darker than the window below, tinted by it.
            EXPECT_LT(card.lightness(), backdropColour.lightness() / 2) << describe(card);
            EXPECT_GT(card.blue(), card.red())
                << "nothing of the window below shows through " << describe(card);
        } else {
            EXPECT_EQ(countPixels(shot, box, unpaintedBlack), 0)
                << "black where the toast is transparent; corner " << describe(corner);
            EXPECT_TRUE(near(corner, panel.palette().color(QPalette::Window))) << describe(corner);
        }
        EXPECT_FALSE(near(card, corner, 20)) << "no card drawn: " << describe(card);
    }
}

// ---- Wayland: sway ----

namespace {

using testenv::FieldReport;

// The name of the node that sway reports focused, from `swaymsg -t get_tree`.
QString focusedName(const QJsonObject& node) {
    if (node.value("focused").toBool()) {
        return node.value("name").toString();
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(children).toArray()) {
            const QString name = focusedName(child.toObject());
            if (!name.isNull()) {
                return name;
            }
        }
    }
    return {};
}

}  // namespace

// The real HUD on a controller that runs on fakes; its results stay up for a minute.
struct SwayHud {
    SwayHud()
        : rig(QString::fromStdString(
              (testenv::freshDir("sway-settings") / "Quillo.conf").string())),
          engines(*rig.settings, rig.whisper, rig.parakeet),
          hud(HUDManager::Services{
              .settings = *rig.settings,
              .engines = engines,
              .hotkeyLabel = [] { return QStringLiteral("правый Alt (AltGr)"); },
              .downloadBytes = [] { return std::optional<std::int64_t>(); },
              .openEditor = [this](const TranscriptionRecord& r) { opened.push_back(r); },
              .durations = {.readyMs = 60000, .resultMs = 60000, .learnedMs = 60000},
          }) {
        rig.settings->setAutoPaste(false);
        rig.realHud = &hud;
        rig.make();
        hud.setController(rig.controller.get());
    }

    // A whole dictation, up to its result on screen.
    void dictate(const std::string& text) {
        rig.recorder.samples = Samples(1600, 0.1f);
        rig.hotkeys.press();
        rig.hotkeys.release();
        ASSERT_FALSE(rig.pendingRecognitions().empty());
        rig.pendingRecognitions().front()(text);
        rig.pendingRecognitions().pop_front();
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return hud.resultPanel() && hud.resultPanel()->isVisible(); }));
        ASSERT_TRUE(testenv::waitUntil([&] { return rig.controller->state() == State::idle(); }));
    }

    ControllerRig rig;
    TranscriberSelector engines;
    HUDManager hud;
    std::vector<TranscriptionRecord> opened;
};

// One sway for every case: starting a desktop is the slow part.
class PanelsOnSway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = new testenv::WaylandSession();
        if (!session->ok()) {
            return;
        }
        const QProcessEnvironment env = session->environment();
        // This process runs on the X test desktop; only the panels' own connection goes to
        // sway, as it does for Quillo on XWayland.
        socket = QDir(env.value("XDG_RUNTIME_DIR")).filePath(env.value("WAYLAND_DISPLAY"));
        setenv("WAYLAND_DISPLAY", qPrintable(socket), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("WAYLAND_DISPLAY");
        delete session;
        session = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(session->ok()) << session->error().toStdString(); }

    // Sway's own screenshot of the whole output.
    static QImage compositorScreenshot(const std::string& name) {
        const auto path = session->userDir("shots") / (name + ".png");
        QByteArray err;
        EXPECT_EQ(session->run("grim", {QString::fromStdString(path.string())},
                               session->environment(), nullptr, &err),
                  0)
            << err.toStdString();
        QImage shot(QString::fromStdString(path.string()));
        shot.save(screenshotPath(name));
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    static QJsonObject tree() {
        QProcessEnvironment env = session->environment();
        const QStringList sockets = QDir(env.value("XDG_RUNTIME_DIR"))
                                        .entryList({"sway-ipc.*.sock"}, QDir::System | QDir::Files);
        if (sockets.isEmpty()) {
            ADD_FAILURE() << "sway has no IPC socket";
            return {};
        }
        env.insert("SWAYSOCK", QDir(env.value("XDG_RUNTIME_DIR")).filePath(sockets.front()));
        QByteArray out;
        QByteArray err;
        EXPECT_EQ(session->run("swaymsg", {"-r", "-t", "get_tree"}, env, &out, &err), 0)
            << err.toStdString();
        return QJsonDocument::fromJson(out).object();
    }

    static inline testenv::WaylandSession* session = nullptr;
    static inline QString socket;
};

TEST_F(PanelsOnSway, OverlayAtTheBottomCentreAndResultTopRightWhileTheFieldKeepsTheKeys) {
    FieldReport field;
    std::string failure;
    ASSERT_TRUE(testenv::startWaylandGtkField(*session, field, &failure))
        << "the GTK field never had the focus: " << failure;

    SwayHud h;
    ControllerRig& rig = h.rig;
    HUDManager& hud = h.hud;
    // A dictation whose result stays up, then the key again: the overlay over everything.
    rig.recorder.samples = Samples(1600, 0.1f);
    rig.hotkeys.press();
    rig.hotkeys.release();
    ASSERT_FALSE(rig.pendingRecognitions().empty());
    rig.pendingRecognitions().front()("Привет, мир");
    rig.pendingRecognitions().pop_front();
    ASSERT_TRUE(
        testenv::waitUntil([&] { return hud.resultPanel() && hud.resultPanel()->isVisible(); }));
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.controller->state() == State::idle(); }));
    rig.hotkeys.press();
    FloatingPanel* overlay = hud.overlayPanel();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->onLayerShell());
    EXPECT_TRUE(hud.resultPanel()->onLayerShell());

    // Where the panels should be on the 1280×800 output.
    const int size = RecordingOverlay::kSize;
    const QRect overlayBox(640 - size / 2, 800 - HUDManager::kOverlayOffsetY - size, size, size);
    const QRect resultBox(1280 - HUDManager::kMargin - 520, HUDManager::kMargin, 520, 160);
    QImage shot;
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            shot = compositorScreenshot("sway-overlay-and-result");
            return countPixels(shot, overlayBox, red) > 500 &&
                   countPixels(shot, resultBox, dark) > 520 * 160 / 2;
        },
        std::chrono::seconds(10)))
        << "red in the overlay's place: " << countPixels(shot, overlayBox, red)
        << ", dark in the result's place: " << countPixels(shot, resultBox, dark);
    // And nowhere else: the same boxes moved aside hold none of it.
    EXPECT_EQ(countPixels(shot, overlayBox.translated(-300, 0), red), 0);
    EXPECT_EQ(countPixels(shot, overlayBox.translated(0, -300), red), 0);
    EXPECT_LT(countPixels(shot, resultBox.translated(-600, 300), dark), 520 * 160 / 10);

    // The field keeps the keyboard: sway says so, and keys typed now land in it.
    EXPECT_EQ(focusedName(tree()), "Quillo test field");
    QByteArray err;
    ASSERT_EQ(session->run("wtype", {"abc"}, session->environment(), nullptr, &err), 0)
        << err.toStdString();
    EXPECT_TRUE(testenv::waitUntil([&] {
        field.read();
        return field.text == "abc";
    })) << "typed keys went elsewhere: "
        << field.text;

    // The overlay animates: sway shows new images of it while it is up.
    const QImage later = compositorScreenshot("sway-overlay-later");
    EXPECT_NE(shot.copy(overlayBox), later.copy(overlayBox)) << "the pulse did not move";

    // Hidden panels leave the output.
    rig.hotkeys.release();
    hud.hideRecordingOverlay();
    hud.hideLoadingIndicator();
    hud.resultPanel()->hide();
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            shot = compositorScreenshot("sway-panels-hidden");
            return countPixels(shot, overlayBox, red) == 0;
        },
        std::chrono::seconds(10)));
    EXPECT_LT(countPixels(shot, resultBox, dark), 520 * 160 / 10);
}

// Headless sway has no pointer device to move, so the pointer's events are handed to the
// panel's surface as its connection hands them on: the result's button takes the click,
// hovering marks it, and the dismiss ring hides the toast.
TEST_F(PanelsOnSway, PointerEventsOnTheSurfaceReachTheToastsButtons) {
    SwayHud h;
    h.dictate("Привет, мир");
    FloatingPanel* panel = h.hud.resultPanel();
    ASSERT_TRUE(panel->onLayerShell());
    LayerShellSurface* surface = panel->layerSurface();
    ASSERT_NE(surface, nullptr);
    auto* edit = panel->findChild<QPushButton*>();
    ASSERT_NE(edit, nullptr);
    const QPointF onEdit = edit->mapTo(panel, edit->rect().center());
    constexpr uint32_t kLeft = 0x110;

    surface->pointerEntered(onEdit - QPointF(0, 40));
    EXPECT_FALSE(edit->underMouse());
    surface->pointerMoved(onEdit);
    EXPECT_TRUE(edit->underMouse()) << "the button is not marked under the pointer";
    // A press that leaves the button before its release is no click, as anywhere in Qt.
    surface->pointerButton(kLeft, true);
    surface->pointerMoved(QPointF(5, 5));
    surface->pointerButton(kLeft, false);
    EXPECT_TRUE(h.opened.empty());
    EXPECT_FALSE(edit->underMouse());

    surface->pointerMoved(onEdit);
    surface->pointerButton(kLeft, true);
    surface->pointerButton(kLeft, false);
    ASSERT_EQ(h.opened.size(), 1u) << "the click did not reach the button";
    EXPECT_EQ(h.opened.front().rawText, "Привет, мир");
    EXPECT_FALSE(panel->isVisible()) << "Edit & Learn hides the result";

    h.dictate("Ещё раз");
    ASSERT_TRUE(panel->isVisible());
    auto* dismiss = panel->findChild<DismissControl*>();
    ASSERT_NE(dismiss, nullptr);
    const QPointF onDismiss = dismiss->mapTo(panel, dismiss->rect().center());
    surface->pointerEntered(onDismiss);
    surface->pointerButton(kLeft, true);
    surface->pointerButton(kLeft, false);
    EXPECT_FALSE(panel->isVisible()) << "the dismiss ring did not close the toast";
    EXPECT_EQ(h.opened.size(), 1u);
}

// Last of the suite: it ends the compositor. The panels say so once in the log and carry on
// as ordinary windows of the desktop Qt runs on; panels made later are ordinary from the start.
TEST_F(PanelsOnSway, WhenTheCompositorGoesThePanelsBecomeOrdinaryWindows) {
    std::vector<std::string> logged;
    DebugLog::setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
    SwayHud h;
    h.dictate("Привет, мир");
    FloatingPanel* panel = h.hud.resultPanel();
    ASSERT_TRUE(panel->onLayerShell());

    session->stopCompositor();
    ASSERT_TRUE(testenv::waitUntil([&] { return !panel->onLayerShell(); }))
        << "the panel never noticed that the compositor went";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel)) << "not shown as a window";
    EXPECT_EQ(panel->geometry().topRight(),
              QGuiApplication::primaryScreen()->availableGeometry().topRight() +
                  QPoint(-HUDManager::kMargin, HUDManager::kMargin));
    h.rig.hotkeys.press();
    FloatingPanel* overlay = h.hud.overlayPanel();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->onLayerShell());
    EXPECT_TRUE(overlay->isVisible());
    h.rig.hotkeys.release();
    DebugLog::setSystemLogSink({});
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find("Panels: the Wayland connection was lost") !=
                                       std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(logged);
}
