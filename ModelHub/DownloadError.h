#pragma once

// Every failure of the model-hub client and of DownloadUtils, with the description the
// user and the log see. Errors of the file system, the transport and the model runtime
// travel in it unchanged (their own description, code and path).

#include "Common/Result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace modelhub {

struct DownloadError {
    enum class Kind {
        // The hub's errors.
        rateLimited,        // code = status; message
        downloadFailed,     // path; underlying
        modelNotFound,      // path
        htmlErrorResponse,  // path; snippet
        invalidResponse,
        // A listed path that would land outside the repository folder (path).
        unsafePath,
        // A URL that could not be composed (message = the text).
        invalidURL,
        // An HTTP status outside 2xx (code); found as the underlying error of downloadFailed.
        http,
        // The transfer itself: no connection, time-out, cancellation (code = curl's code).
        transport,
        // A listing that is not JSON at all (message = the parser's words).
        invalidJSON,
        // The file system (code = fileNoSuchFile, fileReadCorruptFile or fileWriteFailed).
        fileSystem,
        // The model runtime refused a model (message = its description).
        modelRuntime,
        // No room left for a download: path = the folder, bytes = how many more it needs.
        diskFull,
        // A whole file whose size or sha256 differs from the listing's, twice (path).
        checksumMismatch,
        // No byte arrived for the stall limit, on every retry (path).
        stalled,
        // No connection to the hub or its proxy at all (message = the transport's words;
        // snippet = the proxy variables in use, "name=scheme://host:port", user info removed).
        hubUnreachable,
    };

    static constexpr int fileNoSuchFile = 4;
    static constexpr int fileReadCorruptFile = 259;
    static constexpr int fileWriteFailed = 512;

    Kind kind = Kind::invalidResponse;
    int code = 0;
    std::string message;
    std::string path;
    std::string snippet;
    std::shared_ptr<const DownloadError> underlying;
    std::int64_t bytes = 0;

    static DownloadError rateLimited(int status, std::string message);
    static DownloadError downloadFailed(std::string path, DownloadError underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidResponse();
    static DownloadError unsafePath(std::string path);
    static DownloadError invalidURL(std::string text);
    static DownloadError http(int status);
    static DownloadError transport(int curlCode, std::string message);
    static DownloadError invalidJSON(std::string message);
    static DownloadError fileSystem(int code, std::string message, std::string path);
    static DownloadError modelRuntime(std::string message);
    static DownloadError diskFull(std::string folder, std::int64_t bytesNeeded);
    static DownloadError checksumMismatch(std::string path);
    static DownloadError stalled(std::string path);
    static DownloadError hubUnreachable(std::string message, std::string proxies);

    // The error itself, or the one it wraps (downloadFailed): what a caller acts on.
    const DownloadError& root() const;

    std::string description() const;
};

template <class T>
using DownloadResult = common::Result<T, DownloadError>;

}  // namespace modelhub
