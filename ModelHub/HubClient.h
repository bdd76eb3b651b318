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
// A file reaches its destination only whole and verified: it is written to "<name>.part"
// beside the destination, which a later call resumes with a Range request, and renamed into
// place once its size and (where the listing publishes one) its sha256 match. A file at the
// destination's name is therefore taken as verified; when a listing is at hand, one whose
// size differs from it is fetched again. Listed paths are checked before anything is
// requested or written: a path that could land outside the repository folder is refused.
//
// Every call blocks the calling thread until done; calls may run on several threads.
// Progress callbacks run on the calling thread.

#include "ModelHub/DownloadError.h"

#include <chrono>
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
    // Seconds a request may wait for a connection (and, for listings, go without a byte).
    double timeout = 1800;
    // Seconds a file transfer may go without receiving a byte before it counts as stalled.
    double stallSeconds = 30;
    // The pauses before each new attempt of a file whose transfer stalled or broke off; one
    // retry per entry, after which the failure is reported.
    std::vector<std::chrono::milliseconds> retryDelays = {
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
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
    // The process's session, made on first use, thread-safe.
    static std::shared_ptr<HubSession> shared();
    // Puts `session` in the place of the process's session for every client made after the
    // call (std::nullptr: a fresh one from the environment at the next use). For a caller
    // that cannot hand its clients a session, such as the engines' own downloads. Any thread.
    static void setShared(std::shared_ptr<HubSession> session);

    ~HubSession();
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    const DownloadConfig& config() const { return config_; }
    // The proxy URL for "https" or "http" requests, if one was configured.
    const std::optional<std::string>& httpsProxy() const { return httpsProxy_; }
    const std::optional<std::string>& httpProxy() const { return httpProxy_; }
    // "https_proxy=http://host:port, http_proxy=…" for the configured ones, without their
    // user information (fit for the log and the user); empty when none is in use.
    std::string proxyVariablesInUse() const;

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
    // The content's sha256 (64 lowercase hex characters) from the entry's "lfs" object; the
    // plain "oid" is a git blob hash and never used.
    std::optional<std::string> sha256;
};

// What a fetched file must be to be accepted (unknown parts are not checked).
struct ExpectedFile {
    std::int64_t size = -1;
    std::optional<std::string> sha256;
};

// Progress over a whole set of files.
struct SetProgress {
    std::int64_t doneBytes = 0;
    std::int64_t totalBytes = 0;  // 0 when the listing gave no sizes
    double bytesPerSecond = 0;    // smoothed; 0 until measured
    double secondsLeft = -1;      // -1 when unknown
    // doneBytes / totalBytes within 0...1 (0 with no total).
    double fraction() const;
};

// Turns bytes done at given moments into a SetProgress with a smoothed speed and the time
// left. One caller at a time.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressMeter(std::int64_t totalBytes, Clock::time_point start = Clock::now());
    SetProgress update(std::int64_t doneBytes, Clock::time_point now = Clock::now());

private:
    std::int64_t total_;
    std::int64_t lastBytes_ = 0;
    Clock::time_point lastTime_;
    double speed_ = 0;
    bool measured_ = false;
};

// Whether the file at `destination` can stand for `entry`: it exists and, when the listing
// gives a size, has that size.
bool alreadyInPlace(const std::filesystem::path& destination, const ListingEntry& entry);

// Bytes still to fetch for `entry` into `destination` (what "<destination>.part" does not
// hold yet); 0 when it is in place or its size is unknown.
std::int64_t bytesStillNeeded(const std::filesystem::path& destination, const ListingEntry& entry);

// The bytes of a whole listed set (sizes the listing does not give count 0), and of what is
// still to be fetched into `folder`.
struct SetBytes {
    std::int64_t total = 0;
    std::int64_t missing = 0;
};
SetBytes measureSet(const std::filesystem::path& folder, const std::vector<ListingEntry>& entries);

// diskFull(folder, shortfall) when the file system holding `folder` has fewer than `bytes`
// bytes free for this user; nothing otherwise (also when it cannot tell).
std::optional<DownloadError> checkFreeSpace(const std::filesystem::path& folder,
                                            std::int64_t bytes);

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

    // Fetches `path` of `repoId` to `destination` (its folder must exist), resuming what
    // "<destination>.part" holds. A transfer that stalls or breaks off is resumed after each
    // of the session's retry delays; a server that ignores the Range restarts the file. A
    // whole file that does not match `expected` is discarded and fetched once more.
    // Errors: rateLimited on 429/503 ("Rate limited while downloading " + path),
    // downloadFailed(path, http(status)) on any other status outside 2xx, stalled when the
    // retries are spent on stalls, transport when they are spent otherwise or on
    // cancellation, hubUnreachable when no connection could be made, diskFull when the
    // folder has no room for the rest, checksumMismatch. On failure nothing is left at
    // `destination` that was not there before; the partial file is kept for the next call.
    // `progress` gets the bytes of the file on disk, resumed ones included.
    DownloadResult<void> fetchFile(const std::string& repoId, const std::string& path,
                                   const std::filesystem::path& destination,
                                   const ByteProgress& progress = {}, std::stop_token stop = {},
                                   const ExpectedFile& expected = {}) const;

    // The listed paths of `repoId` that match one of the shell patterns.
    DownloadResult<std::vector<std::string>> listFiles(const std::string& repoId,
                                                       const std::vector<std::string>& globs,
                                                       std::stop_token stop = {}) const;

    // Fetches every file of `repoId` matching one of `globs` that is not yet in
    // localRepoFolder(repoId) with its listed size, reporting the progress over the whole
    // set; returns that folder. diskFull before any transfer when the folder cannot hold
    // what is missing.
    DownloadResult<std::filesystem::path> snapshot(
        const std::string& repoId, const std::vector<std::string>& globs,
        const std::function<void(const SetProgress&)>& progress = {},
        std::stop_token stop = {}) const;

    // <downloadBase>/models/<repo id>
    std::filesystem::path localRepoFolder(const std::string& repoId) const;

private:
    std::string base() const;
    std::optional<std::string> token() const;
    Options options_;
};

}  // namespace modelhub
