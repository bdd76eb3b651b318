// A Qt Widgets window with one text field, for the paste and watcher tests, and a clipboard
// owner offering several types at once.
//
// Prints "READY <pid>" once the field has the keyboard focus (or, as the clipboard owner,
// once it owns the clipboard), and "TEXT <json list>" with the field's whole text whenever
// it changes.
//
// Modes: lineedit (a single-line field), textedit (a multi-line field), clipboard-owner
// (puts --text as plain text and a small PNG image on the clipboard and keeps them there),
// menubar (a single-line field below a menu bar that takes the focus on a lone Alt, as in
// many applications; prints "EVENT press <X key code>", "EVENT release <X key code>" for
// every key event the window receives and "EVENT focus field|menubar|other" when the focus
// moves).

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCommandLineParser>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <utility>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void reportText(const QString& text) {
    say("TEXT " + QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
}

void sayReady() {
    say("READY " + QByteArray::number(QCoreApplication::applicationPid()));
}

int ownClipboard(const QString& text) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData("image/png", png);
    QApplication::clipboard()->setMimeData(mime);
    QTimer::singleShot(0, [] {
        if (QApplication::clipboard()->ownsClipboard()) {
            sayReady();
        }
    });
    return QApplication::exec();
}

// Announces the window (its text, then READY) once the field has the focus in the active window.
// The focus change can come before the window manager has made the window active, or not at all
// when the manager took the window over after it was shown, so until then it also asks again.
class ReadyOnFocus {
public:
    ReadyOnFocus(QApplication& app, QWidget& window, QWidget* field, QString text)
        : window_(window), field_(field), text_(std::move(text)) {
        QObject::connect(&app, &QApplication::focusChanged, [this](QWidget*, QWidget* now) {
            if (now == field_ && window_.isActiveWindow()) {
                announce();
            }
        });
        QObject::connect(&retry_, &QTimer::timeout, [this] {
            if (window_.isActiveWindow() && field_->hasFocus()) {
                announce();
            } else {
                window_.activateWindow();
                field_->setFocus();
            }
        });
        retry_.start(300);
    }

private:
    void announce() {
        retry_.stop();
        if (!announced_) {
            announced_ = true;
            reportText(text_);
            sayReady();
        }
    }

    QWidget& window_;
    QWidget* field_;
    QString text_;
    QTimer retry_;
    bool announced_ = false;
};

// Each key event reaches the window once from the display, before it goes to a widget.
class KeyReporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            say(QByteArray(event->type() == QEvent::KeyPress ? "EVENT press " : "EVENT release ") +
                QByteArray::number(key->nativeScanCode()));
        }
        return QObject::eventFilter(watched, event);
    }
};

int menuBarWindow(QApplication& app, const QString& text) {
    // The style that moves the focus to the menu bar when Alt is pressed and released alone.
    QApplication::setStyle(QStyleFactory::create("Windows"));
    QMainWindow window;
    window.setWindowTitle("Quillo test menu bar");
    window.resize(480, 160);
    window.menuBar()->addMenu("Файл")->addAction("Закрыть");
    auto* field = new QLineEdit(text);
    window.setCentralWidget(field);
    QObject::connect(field, &QLineEdit::textChanged, [](const QString& t) { reportText(t); });
    QObject::connect(&app, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        say(QByteArray("EVENT focus ") + (now == field              ? "field"
                                          : now == window.menuBar() ? "menubar"
                                                                    : "other"));
    });
    ReadyOnFocus ready(app, window, field, text);
    KeyReporter reporter;
    window.show();
    window.windowHandle()->installEventFilter(&reporter);
    window.activateWindow();
    field->setFocus();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"mode", "lineedit, textedit or clipboard-owner", "mode", "lineedit"});
    parser.addOption({"text", "initial text", "text", ""});
    parser.addOption({"title", "window title", "title", "Quillo test field"});
    parser.process(app);
    const QString mode = parser.value("mode");
    const QString text = parser.value("text");

    if (mode == "clipboard-owner") {
        return ownClipboard(text);
    }
    if (mode == "menubar") {
        return menuBarWindow(app, text);
    }

    QWidget window;
    window.setWindowTitle(parser.value("title"));
    window.resize(480, 160);
    auto* layout = new QVBoxLayout(&window);
    QWidget* field = nullptr;
    if (mode == "textedit") {
        auto* edit = new QPlainTextEdit(text);
        edit->moveCursor(QTextCursor::End);
        QObject::connect(edit, &QPlainTextEdit::textChanged,
                         [edit] { reportText(edit->toPlainText()); });
        field = edit;
    } else {
        auto* edit = new QLineEdit(text);
        QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { reportText(t); });
        field = edit;
    }
    layout->addWidget(field);

    ReadyOnFocus ready(app, window, field, text);
    window.show();
    window.activateWindow();
    field->setFocus();
    return QApplication::exec();
}
