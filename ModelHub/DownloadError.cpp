/*
 * Builds each kind of download error with the fields its description reads, and turns it back into
 * the text the user and the log see. Every factory fills the aggregate in declaration order (kind,
 * code, message, path, snippet, underlying), and description picks fields by kind, so a factory
 * and its case must agree on which field carries what: hubUnreachable, for instance, keeps the
 * proxy list in snippet. A downloadFailed error holds its cause through a shared pointer to a
 * const error, so copies share it and root and description can follow the chain.
 */
#include "ModelHub/DownloadError.h"

#include "ModelHub/HubClient.h"

namespace modelhub {
DownloadError DownloadError::rateLimited(int status, std::string message) {
    return {Kind::rateLimited, status, std::move(message), {}, {}, nullptr};
}

DownloadError DownloadError::downloadFailed(std::string path, DownloadError underlying) {
    // The cause is moved into a shared const object, the path goes in path, and code stays 0.
    return {Kind::downloadFailed, 0,  {},
            std::move(path),      {}, std::make_shared<const DownloadError>(std::move(underlying))};
}

DownloadError DownloadError::modelNotFound(std::string path) {
    return {Kind::modelNotFound, 0, {}, std::move(path), {}, nullptr};
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    return {Kind::htmlErrorResponse, 0, {}, std::move(path), std::move(snippet), nullptr};
}

DownloadError DownloadError::invalidResponse() {
    // A default-constructed error already has kind invalidResponse and every other field empty.
    return {};
}

DownloadError DownloadError::unsafePath(std::string path) {
    return {Kind::unsafePath, 0, {}, std::move(path), {}, nullptr};
}

DownloadError DownloadError::invalidURL(std::string text) {
    return {Kind::invalidURL, 0, std::move(text), {}, {}, nullptr};
}

DownloadError DownloadError::http(int status) {
    return {Kind::http, status, {}, {}, {}, nullptr};
}

DownloadError DownloadError::transport(int curlCode, std::string message) {
    return {Kind::transport, curlCode, std::move(message), {}, {}, nullptr};
}

DownloadError DownloadError::invalidJSON(std::string message) {
    return {Kind::invalidJSON, 0, std::move(message), {}, {}, nullptr};
}

DownloadError DownloadError::fileSystem(int code, std::string message, std::string path) {
    return {Kind::fileSystem, code, std::move(message), std::move(path), {}, nullptr};
}

DownloadError DownloadError::modelRuntime(std::string message) {
    return {Kind::modelRuntime, 0, std::move(message), {}, {}, nullptr};
}

DownloadError DownloadError::diskFull(std::string folder, std::int64_t bytesNeeded) {
    DownloadError error{Kind::diskFull, 0, {}, std::move(folder), {}, nullptr};
    // bytes is set after construction, outside the braces. A folder that needs 1048576 more bytes
    // reads "Not enough disk space in <folder>: 1048576 more bytes needed".
    error.bytes = bytesNeeded;
    return error;
}

DownloadError DownloadError::checksumMismatch(std::string path) {
    return {Kind::checksumMismatch, 0, {}, std::move(path), {}, nullptr};
}

DownloadError DownloadError::stalled(std::string path) {
    return {Kind::stalled, 0, {}, std::move(path), {}, nullptr};
}

DownloadError DownloadError::hubUnreachable(std::string message, std::string proxies) {
    return {Kind::hubUnreachable, 0, std::move(message), {}, std::move(proxies), nullptr};
}

const DownloadError& DownloadError::root() const {
    // Recurses through nested wrappers, so downloadFailed(a, downloadFailed(b, http(404))).root()
    // is the http(404). A downloadFailed without a cause is its own root.
    return kind == Kind::downloadFailed && underlying ? underlying->root() : *this;
}

std::string DownloadError::description() const {
    switch (kind) {
        case Kind::rateLimited:
            return "Model hub rate limit encountered: " + message;
        case Kind::downloadFailed:
            // Nests the cause's own text: downloadFailed("x.bin", http(416)) reads "Failed to
            // download x.bin: HTTP error 416".
            return "Failed to download " + path + ": " +
                   (underlying ? underlying->description() : std::string());
        case Kind::modelNotFound:
            return "Model file not found: " + path;
        case Kind::htmlErrorResponse:
            return "The model hub returned HTML instead of JSON for " + path +
                   " (rate limit or server issue): " + snippet;
        case Kind::invalidResponse:
            // Reads the registry's base address when the text is made, so an override set later
            // changes the message.
            return "Received an invalid response from the model hub at " +
                   ModelRegistry::baseURL() + ".";
        case Kind::unsafePath:
            return "Refused a listed path outside the repository folder: " + path;
        case Kind::invalidURL:
            return "Invalid URL construction: " + message;
        case Kind::http:
            return "HTTP error " + std::to_string(code);
        case Kind::diskFull:
            return "Not enough disk space in " + path + ": " + std::to_string(bytes) +
                   " more bytes needed";
        case Kind::checksumMismatch:
            return "The downloaded file " + path +
                   " does not match the checksum the model hub publishes";
        case Kind::stalled:
            return "The download of " + path + " stalled and did not resume";
        case Kind::hubUnreachable:
            // An empty snippet means no proxy variable was in use when the session was made.
            return "The model hub is unreachable: " + message +
                   (snippet.empty() ? std::string(" (no proxy)") : " (proxy: " + snippet + ")");
        case Kind::transport:
        case Kind::invalidJSON:
        case Kind::fileSystem:
        case Kind::modelRuntime:
            // Errors carried through unchanged keep their own words as the description.
            return message;
    }
    // Reached only for a value outside the enumeration, since every kind has a case above.
    return message;
}

}  // namespace modelhub
