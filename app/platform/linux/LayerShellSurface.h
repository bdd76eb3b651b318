#pragma once

// One panel on the compositor's overlay layer: a surface that the compositor places by
// anchors and margins, keeps above ordinary windows and never gives the keyboard focus. It
// shows images that the caller draws (shared-memory buffers, two so that one can be drawn
// while the compositor reads the other) and reports the pointer over it. Main thread only.

#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <array>
#include <cstdint>

struct wl_surface;
struct wl_buffer;
struct zwlr_layer_surface_v1;

class LayerShellConnection;

class LayerShellSurface : public QObject {
    Q_OBJECT

public:
    // The edges a surface holds to; combined as flags.
    enum Edge : uint32_t { top = 1, bottom = 2, left = 4, right = 8 };

    // `acceptsPointer`: false gives the surface an empty input region, so that clicks reach
    // the window below.
    LayerShellSurface(LayerShellConnection& connection, bool acceptsPointer);
    ~LayerShellSurface() override;
    LayerShellSurface(const LayerShellSurface&) = delete;
    LayerShellSurface& operator=(const LayerShellSurface&) = delete;

    // Where the surface sits: the edges it is anchored to (none centres it) and its distances
    // from them. Takes effect with the next image.
    void setPlacement(uint32_t edges, QMargins margins);
    // Maps the surface (if needed) and shows `image` (its size is the surface's size) as soon
    // as the compositor has configured the surface.
    void show(const QImage& image);
    // Unmaps the surface; `show` maps it again.
    void hide();
    bool shown() const { return layer_ != nullptr; }
    // The compositor configured the surface and the last image was handed to it.
    bool presented() const { return presented_; }

    // From LayerShellConnection.
    wl_surface* wlSurface() const { return surface_; }
    // Lets go of every Wayland object, before the connection closes.
    void release();
    void pointerEntered(QPointF position);
    void pointerMoved(QPointF position);
    void pointerButton(uint32_t button, bool pressed);
    void pointerLeft();
    void configured(uint32_t serial);
    void closedByCompositor();
    void bufferReleased(wl_buffer* buffer);

signals:
    // The pointer over the surface, in surface coordinates. `button` is a Linux input code
    // (BTN_LEFT = 0x110).
    void pointerEnter(QPointF position);
    void pointerMove(QPointF position);
    void pointerPress(QPointF position, uint32_t button);
    void pointerRelease(QPointF position, uint32_t button);
    void pointerLeave();
    // The compositor took the surface away (its output went, say); `show` makes a new one.
    void closed();

private:
    struct Buffer {
        wl_buffer* buffer = nullptr;
        uchar* data = nullptr;
        std::size_t bytes = 0;
        QSize size;
        bool busy = false;
    };

    void map();
    void destroySurface();
    void freeBuffers();
    void draw();
    bool makeBuffer(Buffer& buffer, QSize size);
    static void freeBuffer(Buffer& buffer);

    QPointer<LayerShellConnection> connection_;
    bool acceptsPointer_;
    uint32_t edges_ = 0;
    QMargins margins_;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    bool configured_ = false;
    bool presented_ = false;
    QSize requestedSize_;
    QImage pending_;
    bool dirty_ = false;
    bool placementChanged_ = true;
    std::array<Buffer, 2> buffers_{};
    QPointF pointer_;
};
