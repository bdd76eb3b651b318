#pragma once

// The engines' one HTTP client for the model hub (the configured address, or a compatible server),
// on libcurl. It lists a repository, fetches single files and fetches every file that matches a set
// of patterns into a folder, with progress. DownloadUtils (the Parakeet set) and the Whisper engine
// both go through it.
//
// Requests: "GET <base>/api/models/<repo id>/tree/main[/<dir>]" for listings and
// "GET <base>/<repo id>/resolve/main/<path>" for files, each with "Authorization: Bearer
// <token>" when a token is configured. Redirects are followed (the hub sends large files
// from another host); curl drops the token when a redirect leaves the host.
//
// A file reaches its destination only whole: it is written under a temporary name beside
// the destination and renamed when the transfer has completed with a 2xx status. Listed
// paths are checked before anything is requested or written: a path that could land
// outside the repository folder is refused.
//
// Every call blocks the calling thread until done; calls may run on several threads.
// Progress callbacks run on the calling thread.

#include "ModelHub/DownloadError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace modelhub {

struct DownloadConfig {
    // Seconds a request may wait for a connection or go without receiving a byte.
    double timeout = 1800;
};

namespace ModelRegistry {

// The hub's address: the one set in code, else $REGISTRY_URL, else $MODEL_REGISTRY_URL,
// else "https://huggingface.co". Read each time a URL is built.
std::string baseURL();
// Sets (or, with std::nullopt, clears) the address used instead of the environment's.
void setBaseURL(std::optional<std::string> url);

// baseURL + "/api/models/" + repoId + "/" + path; invalidURL when that is not a URL.
DownloadResult<std::string> apiModels(std::string_view repoId, std::string_view path);
// baseURL + "/" + repoId + "/resolve/main/" + path; invalidURL when that is not a URL.
DownloadResult<std::string> resolveModel(std::string_view repoId, std::string_view path);

}  // namespace ModelRegistry

// Percent-encodes everything outside the characters allowed in a URL path ("/" stays).
std::string percentEncodePath(std::string_view path);

// $HF_TOKEN, else $HUGGING_FACE_HUB_TOKEN, else $HUGGINGFACEHUB_API_TOKEN (empty ones skipped).
std::optional<std::string> accessTokenFromEnvironment();

// "scheme://user:secret@host:port/" -> "scheme://host:port/": a URL fit for the log.
std::string withoutUserInfo(std::string_view url);

// Checks a path from a listing against `folder`: refuses (unsafePath) an empty or absolute
// path, a backslash, an empty, "." or ".." component, and a destination that resolves
// (through existing links too) outside `folder`. Returns folder / path.
DownloadResult<std::filesystem::path> destinationInside(const std::filesystem::path& folder,
                                                        std::string_view path);

// Makes `directory` exist below `folder` (which must exist). A regular file lying where a
// directory of the path is needed, below `folder`, is removed with a warning and replaced.
DownloadResult<void> ensureDirectoryInside(const std::filesystem::path& folder,
                                           const std::filesystem::path& directory);

// Proxies and connection reuse: what every request of a client shares. The process-wide
// one is made on first use; its proxies come from $https_proxy and $http_proxy, read then.
class HubSession {
public:
    // Reads the proxy variables now (logging each as configured, or invalid without its
    // user information).
    static std::shared_ptr<HubSession> fromEnvironment(DownloadConfig config = {});
    // The process's session, made once, thread-safe.
    static std::shared_ptr<HubSession> shared();

    ~HubSession();
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    const DownloadConfig& config() const { return config_; }
    // The proxy URL for "https" or "http" requests, if one was configured.
    const std::optional<std::string>& httpsProxy() const { return httpsProxy_; }
    const std::optional<std::string>& httpProxy() const { return httpProxy_; }

private:
    friend class HubClient;
    HubSession();
    struct Shared;
    DownloadConfig config_;
    std::optional<std::string> httpsProxy_;
    std::optional<std::string> httpProxy_;
    std::unique_ptr<Shared> shared_;
};

struct ListingEntry {
    std::string path;  // relative to the repository root, "/"-separated
    // Bytes; -1 when the listing gave no usable size (a non-negative integer up to a terabyte).
    std::int64_t size = -1;
};

// Which entries a listing descends into and keeps.
struct ListingFilter {
    std::function<bool(const std::string& directory)> descend;
    std::function<bool(const std::string& file)> keep;

    // DownloadUtils' rule: with no patterns everything; otherwise directories on the way to
    // or below a pattern ("onnx/"), files whose path starts with a pattern
    // ("encoder-model.int8.onnx"), and every ".json" or ".txt" file.
    static ListingFilter prefixes(std::vector<std::string> patterns);
    // Every directory; files whose whole path matches one of the shell patterns ("*" also
    // matches "/", as the hub's own clients do).
    static ListingFilter globs(std::vector<std::string> patterns);
};

class HubClient {
public:
    struct Options {
        std::optional<std::string> endpoint;  // default: ModelRegistry::baseURL()
        std::optional<std::string> token;     // default: accessTokenFromEnvironment()
        // Where snapshot() keeps repositories: <downloadBase>/models/<repo id>.
        std::filesystem::path downloadBase;
        std::shared_ptr<HubSession> session;  // default: HubSession::shared()
    };

    // Bytes of the current file written so far, and expected in all (-1 when unknown).
    using ByteProgress = std::function<void(std::int64_t written, std::int64_t expected)>;

    HubClient();
    explicit HubClient(Options options);

    // Lists `repoId` depth first from its root. rateLimited on 429/503 ("Rate limited while
    // listing files"), htmlErrorResponse on an HTML page, invalidJSON on a body that is
    // not JSON, invalidResponse on JSON that is not an array of objects, unsafePath on an
    // entry whose path is unsafe.
    DownloadResult<std::vector<ListingEntry>> list(const std::string& repoId,
                                                   const ListingFilter& filter,
                                                   std::stop_token stop = {}) const;

    // Fetches `path` of `repoId` to `destination` (its folder must exist). rateLimited on
    // 429/503 ("Rate limited while downloading " + path), downloadFailed(path, http(status))
    // on any other status outside 2xx, transport when the transfer breaks off. On failure
    // nothing is left at `destination` that was not there before.
    DownloadResult<void> fetchFile(const std::string& repoId, const std::string& path,
                                   const std::filesystem::path& destination,
                                   const ByteProgress& progress = {},
                                   std::stop_token stop = {}) const;

    // The listed paths of `repoId` that match one of the shell patterns.
    DownloadResult<std::vector<std::string>> listFiles(const std::string& repoId,
                                                       const std::vector<std::string>& globs,
                                                       std::stop_token stop = {}) const;

    // Fetches every file of `repoId` matching one of `globs` that is not yet in
    // localRepoFolder(repoId), reporting the fraction of bytes done (0 to 1); returns that
    // folder.
    DownloadResult<std::filesystem::path> snapshot(const std::string& repoId,
                                                   const std::vector<std::string>& globs,
                                                   const std::function<void(double)>& progress = {},
                                                   std::stop_token stop = {}) const;

    // <downloadBase>/models/<repo id>
    std::filesystem::path localRepoFolder(const std::string& repoId) const;

private:
    std::string base() const;
    std::optional<std::string> token() const;
    Options options_;
};

}  // namespace modelhub
