#pragma once

// Quillo's own connection to the Wayland compositor, for panels that the compositor keeps on
// one of its layers (the layer-shell protocol of wlroots compositors and KWin). It is separate
// from whatever Qt's platform plugin uses, so it serves as well when Qt runs on XWayland, and
// it needs none of Qt's private headers. Main thread only: its socket is read through the Qt
// event loop.

#include <QObject>
#include <QPointF>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_seat;
struct wl_pointer;
struct wl_surface;
struct zwlr_layer_shell_v1;

class LayerShellSurface;

class LayerShellConnection : public QObject {
    Q_OBJECT

public:
    // Connects to $WAYLAND_DISPLAY and reads what the compositor offers.
    LayerShellConnection();
    ~LayerShellConnection() override;
    LayerShellConnection(const LayerShellConnection&) = delete;
    LayerShellConnection& operator=(const LayerShellConnection&) = delete;

    // The process's connection, made on first use and kept while it serves; null when there
    // is no Wayland display or its compositor has no layer shell. A connection that failed,
    // or was lost, is tried again only once WAYLAND_DISPLAY names another display.
    static LayerShellConnection* shared();
    // Why the last `shared()` gave none, for the log.
    static QString sharedProblem();

    // The compositor offers the layer shell (and shared memory and a compositor) and the
    // connection is still up.
    bool available() const;
    // Why not, for the log; empty while available.
    const QString& problem() const { return problem_; }

    // For LayerShellSurface.
    wl_compositor* compositor() const { return compositor_; }
    wl_shm* shm() const { return shm_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    uint32_t layerShellVersion() const { return layerShellVersion_; }
    uint32_t compositorVersion() const { return compositorVersion_; }
    // Sends what was asked; a lost connection is reported through `lost`.
    void flush();
    // Surfaces made on this connection: the pointer's events go to them, and they let go of
    // their Wayland objects before the connection closes.
    void registerSurface(LayerShellSurface* owner);
    void unregisterSurface(LayerShellSurface* owner);
    // `surface` was destroyed: the pointer is on it no more.
    void forgetSurface(wl_surface* surface);

signals:
    // The compositor went away or closed the connection; nothing more will be shown through it.
    void lost();

private:
    struct Listeners;
    friend struct Listeners;

    void dispatch();
    void fail(const QString& why);
    LayerShellSurface* ownerOf(wl_surface* surface) const;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    uint32_t compositorVersion_ = 0;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    uint32_t layerShellVersion_ = 0;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_surface* pointerSurface_ = nullptr;
    QPointF pointerPosition_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<LayerShellSurface*> surfaces_;
    bool lost_ = false;
    QString problem_;
};
