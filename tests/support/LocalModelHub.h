#pragma once

// A local model hub for one test program: tools/local_model_hub.py serving the
// repositories below a folder on 127.0.0.1 at a free port, stopped when the object goes
// away. Used by every engine's download tests (integration tests: it is a real HTTP
// server). Needs a QCoreApplication (every test program has one).

#include "support/TestEnvironment.h"

#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testenv {

// A fresh hub folder whose repository of the Whisper choice "small" holds the tiny export
// fixture (tests/fixtures/whisper-onnx).
inline std::filesystem::path hubServingWhisperSmall() {
    const std::filesystem::path hubRoot = freshDir("hub");
    const std::filesystem::path repository = hubRoot / "onnx-community" / "whisper-small";
    std::filesystem::create_directories(repository.parent_path());
    std::filesystem::copy(sourceDir() / "tests" / "fixtures" / "whisper-onnx", repository,
                          std::filesystem::copy_options::recursive);
    return hubRoot;
}

class LocalModelHub {
public:
    struct Request {
        std::string method;
        std::string path;           // as sent, percent-encoding included
        std::string authorization;  // empty when the header was absent
        std::string range;          // the Range header, empty when absent
        bool proxied = false;       // sent to the hub as to a proxy
    };

    // What the hub does instead of answering a request normally.
    enum class Fault {
        tooManyRequests,     // 429
        serviceUnavailable,  // 503
        html,                // 200 with an HTML page
        notFoundJson,        // 404 with a JSON object
        truncate,            // half the body, then the connection closes
        cut,                 // the file up to 60 % of its length, then the connection closes
        slow,                // the body in eight pieces, 50 ms apart
        stall,               // one byte, then nothing for 30 s
        ignoreRange,         // 200 with the whole file, whatever Range was asked for
        wrongByte,           // the file with its middle byte changed
        redirect,            // 302 to the same bytes on host "localhost" (another host name)
        redirectToFile,      // 302 to a file: address on this machine
    };

    // Serves `root` (holding <owner>/<name>/... repositories). Check ok() afterwards.
    explicit LocalModelHub(std::filesystem::path root);
    ~LocalModelHub();
    LocalModelHub(const LocalModelHub&) = delete;
    LocalModelHub& operator=(const LocalModelHub&) = delete;

    bool ok() const { return port_ > 0; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }

    // Applies `fault` to requests whose decoded path matches the shell pattern `pattern`
    // (e.g. "*/resolve/main/onnx/*"), `times` times (-1: until cleared).
    void setFault(const std::string& pattern, Fault fault, int times = -1);
    // Forgets every fault and the request log.
    void clear();
    // The requests answered so far (control requests excluded), in order.
    std::vector<Request> requests() const;
    // Bytes of the content of `file` ("<owner>/<name>/<path>") sent so far, over every
    // request since the last clear().
    std::int64_t bytesSent(const std::string& file) const;

    // The variables that would send a hub client elsewhere (proxies, the second registry
    // variable) or make it send a token: a test talking to this hub runs without them.
    static const std::vector<const char*>& clientVariables();
    // Unsets every client variable in this process.
    static void clearClientVariables();

    // Copies the directory `from` into the hub as repository `repoId` ("owner/name").
    static void addRepository(const std::filesystem::path& hubRoot, const std::string& repoId,
                              const std::filesystem::path& from);

private:
    std::string control(const std::string& method, const std::string& path,
                        const std::string& body) const;

    std::filesystem::path root_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

}  // namespace testenv
