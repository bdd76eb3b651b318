#include "platform/linux/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <array>

namespace {

// Targets of the X11 selection protocol itself, which Qt lists among the formats.
constexpr std::array<const char*, 7> kProtocolTargets = {
    "TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
    "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY",
};

bool isProtocolTarget(const QString& format) {
    return std::any_of(kProtocolTargets.begin(), kProtocolTargets.end(),
                       [&](const char* target) { return format == QLatin1String(target); });
}

}  // namespace

QtClipboard::QtClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    changes_ =
        QObject::connect(clipboard, &QClipboard::changed, clipboard, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                ++changeCount_;
            }
        });
}

QtClipboard::~QtClipboard() {
    QObject::disconnect(changes_);
}

void QtClipboard::setPlainText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

namespace {

// On Wayland the compositor takes a client's clipboard only while one of its windows has the
// keyboard focus, yet Qt answers a read with what it set itself, taken or not: a write would
// look confirmed while every other application still sees the old content. Without the focus
// the read tells nothing.
bool readsAreBlind() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
           QGuiApplication::focusWindow() == nullptr;
}

}  // namespace

std::optional<std::string> QtClipboard::plainText() {
    if (readsAreBlind()) {
        return std::nullopt;
    }
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText()) {
        return std::nullopt;
    }
    return mime->text().toStdString();
}

std::optional<std::string> QtClipboard::changeStamp() {
    if (readsAreBlind()) {
        return std::nullopt;
    }
    return std::to_string(changeCount_);
}

std::vector<std::vector<std::string>> QtClipboard::itemTypes() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) {
        return {};
    }
    std::vector<std::string> types;
    for (const QString& format : mime->formats()) {
        if (!isProtocolTarget(format)) {
            types.push_back(format.toStdString());
        }
    }
    if (types.empty()) {
        return {};
    }
    return {types};
}

std::optional<std::string> QtClipboard::data(std::size_t item, const std::string& type) {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (item != 0 || !mime) {
        return std::nullopt;
    }
    const QByteArray bytes = mime->data(QString::fromStdString(type));
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

void QtClipboard::clear() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

bool QtClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    // One X11 clipboard holds one item: the items are merged, the first value of a type wins.
    auto* mime = new QMimeData;
    for (const ClipboardItem& item : items) {
        for (const auto& [type, bytes] : item) {
            const QString format = QString::fromStdString(type);
            if (!mime->hasFormat(format)) {
                mime->setData(format, QByteArray::fromStdString(bytes));
            }
        }
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    return clipboard->ownsClipboard();
}

bool QtClipboard::setPrimarySelection(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        return false;
    }
    clipboard->setText(QString::fromStdString(text), QClipboard::Selection);
    return true;
}
