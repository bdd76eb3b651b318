/*
 * Runs tools/local_model_hub.py on the folder `root_` and talks to it in two ways. The script
 * writes its chosen port into a file, which the constructor polls until it holds a number.
 * control() sends hand-built HTTP/1.1 requests over a blocking loopback socket to the hub's /_hub/
 * endpoints. setFault, clear, requests and bytesSent are thin JSON wrappers around those requests.
 * The static helpers edit the environment or copy repositories and need no running hub. The
 * destructor kills the script if it is still running.
 */
#include "support/LocalModelHub.h"

#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testenv {
namespace {

// Maps each Fault to the mode name sent in the fault request, and gives an empty name for a value
// outside the enum.
const char* faultName(LocalModelHub::Fault fault) {
    switch (fault) {
        case LocalModelHub::Fault::tooManyRequests:
            return "429";
        case LocalModelHub::Fault::serviceUnavailable:
            return "503";
        case LocalModelHub::Fault::html:
            return "html";
        case LocalModelHub::Fault::notFoundJson:
            return "404json";
        case LocalModelHub::Fault::truncate:
            return "truncate";
        case LocalModelHub::Fault::cut:
            return "cut";
        case LocalModelHub::Fault::slow:
            return "slow";
        case LocalModelHub::Fault::ignoreRange:
            return "ignore-range";
        case LocalModelHub::Fault::wrongByte:
            return "wrong-byte";
        case LocalModelHub::Fault::stall:
            return "stall";
        case LocalModelHub::Fault::redirect:
            return "redirect";
        case LocalModelHub::Fault::redirectToFile:
            return "redirect-file";
    }
    return "";
}

}  // namespace

LocalModelHub::LocalModelHub(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    const auto portFile = freshDir("hub-port") / "port";
    process_ = std::make_unique<QProcess>();
    // The script's output goes straight to the test's own stdout and stderr, so no pipe has to be
    // drained here.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(
        "/usr/bin/python3",
        {QString::fromStdString((sourceDir() / "tools" / "local_model_hub.py").string()),
         QString::fromStdString(root_.string()), QString::fromStdString(portFile.string())});
    // If the start fails, `port_` stays 0 and ok() reports false.
    if (!process_->waitForStarted(5000)) {
        return;
    }
    // Polls up to 1000 times at 10 ms, about 10 s in all, and stops early if the script exits.
    for (int i = 0; i < 1000 && process_->state() == QProcess::Running; ++i) {
        std::ifstream in(portFile);
        // A file that is still empty or half written fails to parse as an int, so the loop simply
        // tries again.
        if (in >> port_) {
            return;
        }
        QThread::msleep(10);
    }
    // A timeout or an early exit leaves port 0, and ok() is false.
    port_ = 0;
}

LocalModelHub::~LocalModelHub() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

std::string LocalModelHub::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalModelHub::control(const std::string& method, const std::string& path,
                                   const std::string& body) const {
    // A plain blocking socket keeps the control path independent of the code under test.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return {};
    }
    // A 5 s receive timeout makes recv fail instead of blocking forever on a hung hub.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0, or with the hub gone, the connection fails and callers get an empty string.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    std::ostringstream request;
    request << method << " " << path << " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            << "Content-Type: application/json\r\nContent-Length: " << body.size() << "\r\n\r\n"
            << body;
    const std::string text = request.str();
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the hub closes the connection, as "Connection: close" asks, or until the timeout
    // or an error.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // The body is everything after the first blank line. For example, "HTTP/1.0 200
    // OK\r\n…\r\n\r\n[…]" yields "[…]".
    const std::size_t split = answer.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

void LocalModelHub::setFault(const std::string& pattern, Fault fault, int times) {
    QJsonObject body{
        {"pattern", QString::fromStdString(pattern)}, {"mode", faultName(fault)}, {"times", times}};
    // The hub's answer is ignored, so a failed fault request is not detected here.
    control("POST", "/_hub/fault",
            QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
}

void LocalModelHub::clear() {
    control("POST", "/_hub/clear", "{}");
}

std::vector<LocalModelHub::Request> LocalModelHub::requests() const {
    std::vector<Request> result;
    // An empty or non-array answer parses to an empty array, which gives an empty vector.
    const QJsonArray list =
        QJsonDocument::fromJson(QByteArray::fromStdString(control("GET", "/_hub/requests", "")))
            .array();
    for (const auto& item : list) {
        const QJsonObject o = item.toObject();
        result.push_back({o["method"].toString().toStdString(), o["path"].toString().toStdString(),
                          o["authorization"].toString().toStdString(),
                          o["range"].toString().toStdString(), o["proxied"].toBool()});
    }
    return result;
}

std::int64_t LocalModelHub::bytesSent(const std::string& file) const {
    const QJsonObject sent =
        QJsonDocument::fromJson(QByteArray::fromStdString(control("GET", "/_hub/sent", "")))
            .object();
    // JSON numbers arrive as doubles. A file missing from the object reads as 0.
    return static_cast<std::int64_t>(sent[QString::fromStdString(file)].toDouble());
}

const std::vector<const char*>& LocalModelHub::clientVariables() {
    static const std::vector<const char*> names = {"http_proxy",
                                                   "https_proxy",
                                                   "HTTP_PROXY",
                                                   "HTTPS_PROXY",
                                                   "ALL_PROXY",
                                                   "all_proxy",
                                                   "HF_TOKEN",
                                                   "HUGGING_FACE_HUB_TOKEN",
                                                   "HUGGINGFACEHUB_API_TOKEN",
                                                   "MODEL_REGISTRY_URL"};
    return names;
}

void LocalModelHub::clearClientVariables() {
    for (const char* name : clientVariables()) {
        unsetenv(name);
    }
}

void LocalModelHub::addRepository(const std::filesystem::path& hubRoot, const std::string& repoId,
                                  const std::filesystem::path& from) {
    // A repoId such as "owner/name" becomes two nested folders below `hubRoot`.
    const auto target = hubRoot / repoId;
    std::filesystem::create_directories(target);
    // Merges into any existing repository, replacing files that share a name.
    std::filesystem::copy(from, target,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

}  // namespace testenv
