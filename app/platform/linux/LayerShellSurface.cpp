/*
 * Maps one overlay panel on a layer-shell connection and feeds it images through shared memory.
 * `show` keeps the image as `pending_` and, when no surface exists, `map` creates one and commits
 * it empty; the compositor answers with a configure, which `configured` acknowledges before
 * calling `draw`. `draw` copies `pending_` into whichever of the two buffers the compositor is not
 * reading, attaches it, commits, and marks it busy until `bufferReleased` frees it and draws
 * again. `hide`, `closedByCompositor` and `release` drop the surface and buffers, and the
 * connection calls the pointer methods for this surface.
 */
#include "platform/linux/LayerShellSurface.h"

#include "platform/linux/LayerShellConnection.h"

#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Passed as the layer surface's namespace.
constexpr const char* kNamespace = "quillo";

// Only the serial is used: the panel's size comes from its image, not from the width and height
// the compositor proposes.
void configure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
    static_cast<LayerShellSurface*>(data)->configured(serial);
}

void closed(void* data, zwlr_layer_surface_v1*) {
    static_cast<LayerShellSurface*>(data)->closedByCompositor();
}

// Listeners receive `this` as their data, so the surface must outlive its Wayland objects;
// `destroySurface` and `freeBuffers` destroy them first.
constexpr zwlr_layer_surface_v1_listener kLayerListener{.configure = configure, .closed = closed};

void release(void* data, wl_buffer* buffer) {
    static_cast<LayerShellSurface*>(data)->bufferReleased(buffer);
}

constexpr wl_buffer_listener kBufferListener{.release = release};

}  // namespace

// Registering makes the connection route pointer events here and call `release` before it closes.
LayerShellSurface::LayerShellSurface(LayerShellConnection& connection, bool acceptsPointer)
    : connection_(&connection), acceptsPointer_(acceptsPointer) {
    connection.registerSurface(this);
}

LayerShellSurface::~LayerShellSurface() {
    release();
    // `connection_` is a QPointer, so it is null once the connection is gone, and then there is
    // nothing to unregister from.
    if (connection_) {
        connection_->unregisterSurface(this);
    }
}

void LayerShellSurface::release() {
    destroySurface();
    freeBuffers();
}

void LayerShellSurface::setPlacement(uint32_t edges, QMargins margins) {
    // Identical placement does nothing, so `placementChanged_` stays false and `draw` sends no
    // anchor or margin again.
    if (edges == edges_ && margins == margins_) {
        return;
    }
    edges_ = edges;
    margins_ = margins;
    placementChanged_ = true;
}

void LayerShellSurface::show(const QImage& image) {
    // Without a live connection, or with a null image, the call is ignored and `pending_` keeps
    // its previous image.
    if (!connection_ || !connection_->available() || image.isNull()) {
        return;
    }
    pending_ = image;
    dirty_ = true;
    if (!layer_) {
        map();
    } else {
        draw();
    }
}

void LayerShellSurface::hide() {
    destroySurface();
    freeBuffers();
    if (connection_) {
        connection_->flush();
    }
}

// Called only from `show`, which has already checked that the connection is available.
void LayerShellSurface::map() {
    LayerShellConnection& c = *connection_;
    surface_ = wl_compositor_create_surface(c.compositor());
    layer_ = zwlr_layer_shell_v1_get_layer_surface(c.layerShell(), surface_, nullptr,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, kNamespace);
    zwlr_layer_surface_v1_add_listener(layer_, &kLayerListener, this);
    // The requested size is the first image's size; `draw` sends a new size whenever a later image
    // differs from it.
    requestedSize_ = pending_.size();
    zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(requestedSize_.width()),
                                   static_cast<uint32_t>(requestedSize_.height()));
    zwlr_layer_surface_v1_set_anchor(layer_, edges_);
    zwlr_layer_surface_v1_set_margin(layer_, margins_.top(), margins_.right(), margins_.bottom(),
                                     margins_.left());
    placementChanged_ = false;
    // Never the keyboard: the field the user dictates into keeps it.
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    if (!acceptsPointer_) {
        // An empty region means no part of the surface takes pointer input.
        wl_region* nothing = wl_compositor_create_region(c.compositor());
        wl_surface_set_input_region(surface_, nothing);
        wl_region_destroy(nothing);
    }
    // The first commit carries no buffer: the compositor answers it with a configure.
    wl_surface_commit(surface_);
    c.flush();
}

// Resetting `configured_` keeps `draw` from committing until a new surface has been configured,
// and `placementChanged_` makes the next draw resend the placement.
void LayerShellSurface::destroySurface() {
    if (layer_) {
        zwlr_layer_surface_v1_destroy(layer_);
        layer_ = nullptr;
    }
    if (surface_) {
        if (connection_) {
            // The connection must drop the surface as its pointer target before the surface is
            // destroyed.
            connection_->forgetSurface(surface_);
        }
        wl_surface_destroy(surface_);
        surface_ = nullptr;
    }
    configured_ = false;
    presented_ = false;
    placementChanged_ = true;
}

void LayerShellSurface::freeBuffers() {
    for (Buffer& buffer : buffers_) {
        freeBuffer(buffer);
    }
}

void LayerShellSurface::freeBuffer(Buffer& buffer) {
    if (buffer.buffer) {
        wl_buffer_destroy(buffer.buffer);
    }
    if (buffer.data) {
        munmap(buffer.data, buffer.bytes);
    }
    // Resetting also clears `busy` and `size`, so the slot counts as free and `makeBuffer`
    // reallocates it on the next draw.
    buffer = Buffer{};
}

// Example: a 300×40 image gives a stride of 1200 and 48000 bytes. On any failure the buffer stays
// empty and `draw` skips this image.
bool LayerShellSurface::makeBuffer(Buffer& buffer, QSize size) {
    freeBuffer(buffer);
    const int stride = size.width() * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * size.height();
    const int fd = memfd_create("quillo-panel", MFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return false;
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(connection_->shm(), fd, static_cast<int32_t>(bytes));
    // QImage's premultiplied ARGB32 is the byte order of WL_SHM_FORMAT_ARGB8888 on a
    // little-endian machine, the only kind Quillo is built for.
    buffer.buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride,
                                              WL_SHM_FORMAT_ARGB8888);
    // The mapping stays valid after the descriptor is closed, since mmap keeps its own reference
    // to the file.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer.buffer, &kBufferListener, this);
    buffer.data = static_cast<uchar*>(data);
    buffer.bytes = bytes;
    buffer.size = size;
    return true;
}

void LayerShellSurface::configured(uint32_t serial) {
    if (!layer_) {
        return;
    }
    // The acknowledgement must go before the commit that `draw` sends.
    zwlr_layer_surface_v1_ack_configure(layer_, serial);
    configured_ = true;
    // A configure after the first asks for a new commit too; the last image answers it.
    dirty_ = true;
    draw();
}

void LayerShellSurface::closedByCompositor() {
    destroySurface();
    freeBuffers();
    emit closed();
}

void LayerShellSurface::bufferReleased(wl_buffer* released) {
    for (Buffer& buffer : buffers_) {
        // Only the matching buffer is freed; then a redraw is tried, which does nothing unless an
        // image is still waiting (`dirty_`).
        if (buffer.buffer == released) {
            buffer.busy = false;
        }
    }
    draw();
}

void LayerShellSurface::draw() {
    if (!connection_ || !connection_->available() || !layer_ || !configured_ || !dirty_ ||
        pending_.isNull()) {
        return;
    }
    Buffer* target = nullptr;
    // The first free buffer wins; with both busy, `dirty_` stays true for the next release.
    for (Buffer& buffer : buffers_) {
        if (!buffer.busy) {
            target = &buffer;
            break;
        }
    }
    if (!target) {
        // Both are on screen; the next release draws the latest image.
        return;
    }
    const QSize size = pending_.size();
    // A free buffer of the right size is reused; otherwise it is reallocated for the new size.
    if (target->size != size && !makeBuffer(*target, size)) {
        return;
    }
    const QImage image = pending_.format() == QImage::Format_ARGB32_Premultiplied
                             ? pending_
                             : pending_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each row is copied separately because QImage may pad its scan lines, while the buffer's rows
    // are exactly width × 4 bytes.
    const int rowBytes = size.width() * 4;
    for (int y = 0; y < size.height(); ++y) {
        std::memcpy(target->data + static_cast<std::size_t>(y) * rowBytes, image.constScanLine(y),
                    rowBytes);
    }
    if (size != requestedSize_) {
        requestedSize_ = size;
        zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(size.width()),
                                       static_cast<uint32_t>(size.height()));
    }
    if (placementChanged_) {
        zwlr_layer_surface_v1_set_anchor(layer_, edges_);
        zwlr_layer_surface_v1_set_margin(layer_, margins_.top(), margins_.right(),
                                         margins_.bottom(), margins_.left());
        placementChanged_ = false;
    }
    wl_surface_attach(surface_, target->buffer, 0, 0);
    // `wl_surface_damage_buffer` needs compositor version 4 or later; older ones only accept
    // surface-coordinate damage, the same here because the buffer is not scaled.
    if (connection_->compositorVersion() >= 4) {
        wl_surface_damage_buffer(surface_, 0, 0, size.width(), size.height());
    } else {
        wl_surface_damage(surface_, 0, 0, size.width(), size.height());
    }
    wl_surface_commit(surface_);
    target->busy = true;
    dirty_ = false;
    presented_ = true;
    connection_->flush();
}

void LayerShellSurface::pointerEntered(QPointF position) {
    pointer_ = position;
    emit pointerEnter(position);
}

void LayerShellSurface::pointerMoved(QPointF position) {
    pointer_ = position;
    emit pointerMove(position);
}

void LayerShellSurface::pointerButton(uint32_t button, bool pressed) {
    if (pressed) {
        emit pointerPress(pointer_, button);
    } else {
        emit pointerRelease(pointer_, button);
    }
}

void LayerShellSurface::pointerLeft() {
    emit pointerLeave();
}
