/*
 * Talks to a model hub over libcurl. It builds API and download addresses, walks a repository's
 * file tree as JSON listings, and fetches each file into a locked "<name>.part" beside its
 * destination. Each fetch resumes with Range requests, retries transient failures, checks size and
 * sha256, then renames the part into place. A process-wide HubSession carries the configuration,
 * the proxies read once from the environment, and a curl share for DNS answers and connections.
 * snapshot lists, checks free space against the missing bytes, then fetches file by file while a
 * ProgressMeter smooths speed and time left. Failures come back as DownloadError values.
 */
#include "ModelHub/HubClient.h"

#include "ModelRuntime/EngineLog.h"

#include "ModelHub/Sha256.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace modelhub {
namespace {

// Both loggers are function-local statics, made on first use and then shared by every caller.
const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("ModelHub", "DownloadUtils");
    return instance;
}

const modelruntime::EngineLogger& registryLogger() {
    static const modelruntime::EngineLogger instance("ModelHub", "ModelRegistry");
    return instance;
}

// The base address used when neither the in-process override nor an environment variable gives
// one.
constexpr const char* kPublicHub = "https://huggingface.co";

// An unset variable and an empty one are treated alike: both give nullopt.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

// The address set by ModelRegistry::setBaseURL. It is guarded because any thread may set or read
// it.
struct BaseOverride {
    std::mutex mutex;
    std::optional<std::string> url;
};

BaseOverride& baseOverride() {
    static BaseOverride instance;
    return instance;
}

// call_once makes the global set-up run a single time even when several threads make their first
// request together.
void initialiseCurl() {
    static std::once_flag once;
    // A failed global set-up shows up as a failing easy handle on the first request.
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one parsed URL and frees it when it leaves scope. get copies one part out and releases
// libcurl's buffer, giving nullopt when that part is absent.
struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
    std::optional<std::string> get(CURLUPart part) const {
        char* text = nullptr;
        if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) {
            return std::nullopt;
        }
        std::string result(text);
        curl_free(text);
        return result;
    }
};

// A text counts as a URL only when libcurl parses it and it has a host, so a bare path with no
// scheme is refused.
bool isURL(const std::string& text) {
    initialiseCurl();
    UrlHandle url;
    return curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
           url.get(CURLUPART_HOST).has_value();
}

// On success the text is returned as given, not libcurl's normalised form.
DownloadResult<std::string> composeURL(std::string text) {
    if (!isURL(text)) {
        return DownloadError::invalidURL(std::move(text));
    }
    return text;
}

// For repo "org/model" and path "tree/main", this gives "<base>/api/models/org/model/tree/main".
DownloadResult<std::string> apiURL(const std::string& base, std::string_view repoId,
                                   std::string_view path) {
    return composeURL(base + "/api/models/" + std::string(repoId) + "/" + std::string(path));
}

// For repo "org/model" and path "config.json", this gives
// "<base>/org/model/resolve/main/config.json".
DownloadResult<std::string> resolveURL(const std::string& base, std::string_view repoId,
                                       std::string_view path) {
    return composeURL(base + "/" + std::string(repoId) + "/resolve/main/" + std::string(path));
}

// The proxy URL for one scheme, when the variable holds one with a host and a port.
std::optional<std::string> proxyFromEnvironment(const char* variable, const char* scheme) {
    std::optional<std::string> value = environment(variable);
    if (!value) {
        return std::nullopt;
    }
    UrlHandle url;
    std::optional<std::string> host;
    std::optional<std::string> port;
    if (curl_url_set(url.handle, CURLUPART_URL, value->c_str(), CURLU_NON_SUPPORT_SCHEME) ==
        CURLUE_OK) {
        host = url.get(CURLUPART_HOST);
        port = url.get(CURLUPART_PORT);
    }
    if (!host || !port) {
        // The warning strips any user and password part before the value reaches the log.
        registryLogger().warning(std::string("Invalid ") + scheme +
                                 " proxy URL: " + withoutUserInfo(*value));
        return std::nullopt;
    }
    // Only host and port are logged, and the full value is what the session keeps.
    registryLogger().info(std::string("Configured ") + scheme + " proxy: " + *host + ":" + *port);
    return value;
}

// The first 100 characters (code points) of `text`.
std::string leadingCharacters(const std::string& text, std::size_t count) {
    // Counts one character at each byte that is not a UTF-8 continuation byte (10xxxxxx). For "é!"
    // and a count of 1, end steps over both bytes of é and stops at 2.
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < text.size() && characters < count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
        ++characters;
    }
    return text.substr(0, end);
}

// The lead byte decides how many continuation bytes follow: F0–F4 three, E0–EF two, C2–DF one,
// ASCII none. C0, C1, F5–FF and a stray continuation byte all fail.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t continuation = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0x80) {
            return false;
        }
        // Fails when the sequence would run past the end. For ASCII the added 1 makes the test i
        // >= size, which cannot hold inside the loop.
        if (i + continuation >= text.size() + (continuation ? 0 : 1)) {
            return false;
        }
        for (std::size_t k = 1; k <= continuation; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += continuation + 1;
    }
    return true;
}

// A page where JSON was expected: what the hub's rate limiter and error pages send.
std::optional<DownloadError> htmlInsteadOfJson(const std::string& body, const std::string& path) {
    // A body that is not valid UTF-8 is not quoted as a snippet here; the JSON parser deals with
    // it.
    if (!isValidUtf8(body)) {
        return std::nullopt;
    }
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(body.begin(), body.end(), isSpace);
    auto last = std::find_if_not(body.rbegin(), body.rend(), isSpace).base();
    // first < last is false for an empty or all-space body, which then gives an empty string.
    const std::string trimmed = first < last ? std::string(first, last) : std::string();
    std::string lower = trimmed;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the start is tested for "<", but the doctype is searched anywhere and without regard to
    // case, through the lowered copy. The snippet keeps the original case and is cut to 100
    // characters.
    if (trimmed.starts_with("<") || lower.find("<!doctype html") != std::string::npos) {
        return DownloadError::htmlErrorResponse(path, leadingCharacters(trimmed, 100));
    }
    return std::nullopt;
}

// Accepts only relative paths split by "/" whose every part is a real name. "a/b.bin" passes,
// while "/a", "a\\b", "a//b", "a/", "./a" and "a/../b" all fail.
bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

DownloadError fileError(int code, const std::string& what, const std::filesystem::path& path,
                        const std::error_code& error) {
    // Joins the action, the path and the system's message, as in "Cannot write /m/x.part: No space
    // left on device", and keeps the path for the error's path field.
    return DownloadError::fileSystem(code, what + " " + path.string() + ": " + error.message(),
                                     path.string());
}

// "<destination>.part", opened for resuming and locked against other calls fetching the same
// file (in this process or another): two writers appending to one partial file would mix.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {
        // The holder of the lock may rename or remove the file before letting go; the lock
        // then belongs to a file no longer at this name, and the name is opened anew.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // O_NOFOLLOW refuses a symbolic link at the .part name. The file is created when
            // missing and otherwise reused, which is how an earlier attempt's bytes are resumed.
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ < 0) {
                return;
            }
            // A non-blocking try comes first only to record that someone else held the lock; the
            // call then waits for it.
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                waited_ = true;
                if (::flock(fd_, LOCK_EX) != 0) {
                    closeFile();
                    return;
                }
            }
            // The lock is kept only when the open file is still the one at the name (same inode
            // and device). After 100 misses the loop ends with fd_ at -1.
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd_, &opened) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
                return;
            }
            closeFile();
        }
    }
    ~PartialFile() {
        // Only an open, empty part is removed, so a partly downloaded file survives for a later
        // resume. After a successful moveTo fd_ is -1, so nothing is removed.
        if (fd_ >= 0 && size() == 0) {
            // An empty partial file holds nothing worth resuming.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        closeFile();
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Whether another call held the file first (and may have finished the download).
    bool waited() const { return waited_; }
    // Measured through the descriptor, so it follows the locked file whatever its name. A failed
    // fstat counts as 0.
    std::int64_t size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    }
    // Empties the file and rewinds it, so the next write lands at offset 0.
    bool truncate() { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }
    bool seekToEnd() { return ::lseek(fd_, 0, SEEK_END) >= 0; }
    // Moves the file to `destination` (replacing what is there) while still holding the lock.
    std::error_code moveTo(const std::filesystem::path& destination) {
        std::error_code error;
        // symlink_status looks at the destination itself, so a link or a directory there is
        // removed rather than followed. The descriptor is closed only after a successful rename,
        // so the lock is held until the file is in place. On failure the part stays open and
        // locked.
        if (std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
            std::filesystem::remove_all(destination, error);
        }
        std::filesystem::rename(path_, destination, error);
        if (!error) {
            closeFile();
        }
        return error;
    }

private:
    void closeFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::filesystem::path path_;
    int fd_ = -1;
    bool waited_ = false;
};

std::filesystem::path partialPathFor(const std::filesystem::path& destination) {
    // For "m/a.bin" this gives "m/a.bin.part".
    return destination.parent_path() / (destination.filename().string() + ".part");
}

std::int64_t fileSize(const std::filesystem::path& path) {
    // Gives -1 for errors and for anything that is not a regular file, including a symbolic link
    // even when it points to one. A known listed size is never -1, so comparing with it treats
    // these cases as a mismatch.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return -1;
    }
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

// ---- Registry ---------------------------------------------------------------------------

namespace ModelRegistry {

std::string baseURL() {
    {
        std::lock_guard lock(baseOverride().mutex);
        if (baseOverride().url) {
            return *baseOverride().url;
        }
    }
    if (auto url = environment("REGISTRY_URL")) {
        return *url;
    }
    if (auto url = environment("MODEL_REGISTRY_URL")) {
        return *url;
    }
    return kPublicHub;
}

void setBaseURL(std::optional<std::string> url) {
    // nullopt clears the override, so the environment decides again.
    std::lock_guard lock(baseOverride().mutex);
    baseOverride().url = std::move(url);
}

DownloadResult<std::string> apiModels(std::string_view repoId, std::string_view path) {
    return apiURL(baseURL(), repoId, path);
}

DownloadResult<std::string> resolveModel(std::string_view repoId, std::string_view path) {
    return resolveURL(baseURL(), repoId, path);
}

}  // namespace ModelRegistry

std::string percentEncodePath(std::string_view path) {
    // Keeps letters, digits, the unreserved and sub-delimiter characters, ":", "@" and "/", so a
    // nested path keeps its separators. Every other byte becomes %XX in upper-case hex: a space
    // becomes "%20", and each byte of a multi-byte character is encoded on its own.
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || allowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

std::optional<std::string> accessTokenFromEnvironment() {
    // The first of the three variables that is set and non-empty wins, in the order listed.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (auto token = environment(name)) {
            return token;
        }
    }
    return std::nullopt;
}

std::string withoutUserInfo(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at =
        url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)
            .rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

DownloadResult<std::filesystem::path> destinationInside(const std::filesystem::path& folder,
                                                        std::string_view path) {
    // The listed path is checked twice: first part by part, then by resolving whatever already
    // exists on disk. That way a link inside the folder that leads outside it is refused too. The
    // path returned is folder/path as joined, not the resolved one.
    if (!isSafeRelativePath(path)) {
        return DownloadError::unsafePath(std::string(path));
    }
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical(folder, error);
    const auto destination = folder / std::filesystem::path(std::string(path));
    const auto resolved = std::filesystem::weakly_canonical(destination, error);
    if (error) {
        return DownloadError::unsafePath(std::string(path));
    }
    const auto relative = resolved.lexically_relative(root);
    // An empty relative path means the destination resolves to the folder itself, and a leading
    // ".." means it left the folder.
    if (relative.empty() || *relative.begin() == "..") {
        return DownloadError::unsafePath(std::string(path));
    }
    return destination;
}

DownloadResult<void> ensureDirectoryInside(const std::filesystem::path& folder,
                                           const std::filesystem::path& directory) {
    // Walks from folder toward directory one part at a time. A part that is already a directory is
    // skipped. A non-directory in the way is removed and replaced by a directory. At the first
    // missing part, the rest of the chain is made at once.
    std::error_code error;
    std::filesystem::path current = folder;
    for (const auto& part : directory.lexically_relative(folder)) {
        if (part.empty() || part == ".") {
            continue;
        }
        current /= part;
        const auto status = std::filesystem::symlink_status(current, error);
        // status follows links and symlink_status does not. A link to a directory passes here; a
        // link to anything else counts as existing and is removed below.
        if (std::filesystem::is_directory(std::filesystem::status(current, error))) {
            continue;
        }
        if (std::filesystem::exists(status)) {
            logger().warning("Removing file blocking directory creation: " + current.string());
            if (!std::filesystem::remove(current, error) ||
                !std::filesystem::create_directory(current, error)) {
                return fileError(DownloadError::fileWriteFailed, "Cannot create directory", current,
                                 error);
            }
            continue;
        }
        // create_directories gives false with no error when the directory appeared in the
        // meantime, and that is accepted.
        if (!std::filesystem::create_directories(directory, error) && error) {
            return fileError(DownloadError::fileWriteFailed, "Cannot create directory", directory,
                             error);
        }
        return {};
    }
    return {};
}

// ---- Session ----------------------------------------------------------------------------

struct HubSession::Shared {
    // A curl share handle whose lock callbacks give each kind of shared data its own mutex, so
    // transfers on several threads can use it at once.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        curl_share_setopt(
            share, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
                // Unary + turns each lambda into the plain function pointer libcurl's C interface
                // takes. self is this Shared, registered as the share's user data.
                static_cast<Shared*>(self)->locks[data].lock();
            });
        curl_share_setopt(
            share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
                static_cast<Shared*>(self)->locks[data].unlock();
            });
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // Only DNS answers and the connection pool are shared between transfers.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~Shared() { curl_share_cleanup(share); }
};

HubSession::HubSession() : shared_(std::make_unique<Shared>()) {}

HubSession::~HubSession() = default;

std::shared_ptr<HubSession> HubSession::fromEnvironment(DownloadConfig config) {
    // Proxies are read once here, so changes to the variables afterwards need a new session.
    initialiseCurl();
    std::shared_ptr<HubSession> session(new HubSession());
    session->config_ = config;
    session->httpsProxy_ = proxyFromEnvironment("https_proxy", "HTTPS");
    session->httpProxy_ = proxyFromEnvironment("http_proxy", "HTTP");
    return session;
}

namespace {

struct SharedSession {
    std::mutex mutex;
    std::shared_ptr<HubSession> session;
};

SharedSession& sharedSession() {
    static SharedSession shared;
    return shared;
}

}  // namespace

std::shared_ptr<HubSession> HubSession::shared() {
    // Made on the first call, under the mutex, so concurrent first callers get the same session.
    // setShared replaces it for later callers, and earlier holders keep theirs through their
    // shared_ptr.
    SharedSession& shared = sharedSession();
    std::lock_guard guard(shared.mutex);
    if (!shared.session) {
        shared.session = fromEnvironment();
    }
    return shared.session;
}

void HubSession::setShared(std::shared_ptr<HubSession> session) {
    SharedSession& shared = sharedSession();
    std::lock_guard guard(shared.mutex);
    shared.session = std::move(session);
}

// ---- Client -----------------------------------------------------------------------------

namespace {

struct Transfer {
    // code is libcurl's result, status is the last response code (0 when none arrived), and error
    // is the text reported for a failure.
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string error;
};

// A listing names a few hundred files in a few hundred kilobytes; a body far larger than this
// is no listing, and reading it whole would only exhaust memory.
constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;

// No model file comes near a terabyte. A larger listed size is taken as unknown: summed over a
// listing for the progress, sizes up to the 64-bit limit would overflow.
constexpr std::int64_t kLargestListedFileBytes = std::int64_t{1} << 40;

// A size in a listing: a non-negative integer up to kLargestListedFileBytes, else -1.
std::int64_t sizeValue(const nlohmann::json& item) {
    // Only unsigned JSON integers count: 10 gives 10, while 2^41, -5, 1.5 and "10" all give -1.
    const auto size = item.find("size");
    if (size == item.end()) {
        return -1;
    }
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(kLargestListedFileBytes)
                   ? static_cast<std::int64_t>(value)
                   : -1;
    }
    // Negative integers, fractions, texts, booleans, null.
    return -1;
}

// The "lfs" object of an entry, when it is one.
const nlohmann::json* lfsOf(const nlohmann::json& item) {
    const auto lfs = item.find("lfs");
    return lfs != item.end() && lfs->is_object() ? &*lfs : nullptr;
}

// The listed size of a file: the large-file object's when it gives one, else the entry's.
std::int64_t listedSize(const nlohmann::json& item) {
    // A missing or invalid size in the lfs object falls back to the entry's own size.
    if (const nlohmann::json* lfs = lfsOf(item)) {
        if (const std::int64_t size = sizeValue(*lfs); size >= 0) {
            return size;
        }
    }
    return sizeValue(item);
}

// The sha256 of a large file's content. The entry's own "oid" is a git blob hash (sha1 of a
// header and the content), which no download could be checked against.
std::optional<std::string> listedSha256(const nlohmann::json& item) {
    const nlohmann::json* lfs = lfsOf(item);
    if (!lfs) {
        return std::nullopt;
    }
    const auto oid = lfs->find("oid");
    if (oid == lfs->end() || !oid->is_string()) {
        return std::nullopt;
    }
    // Lowered first so that upper- and lower-case digests compare equal to the computed one.
    // Anything but 64 hex digits counts as no checksum.
    std::string hex = oid->get<std::string>();
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    return hex;
}

// Per-transfer state that the curl callbacks share through their user-data pointer. It holds
// either a text buffer for a listing or a descriptor for a download, plus what the headers and the
// first body bytes showed.
struct Sink {
    CURL* easy = nullptr;
    std::string* text = nullptr;  // listing bodies, up to kMaxListingBytes
    bool textTooLong = false;
    int fd = -1;                      // file bodies, written only for a 2xx answer
    std::int64_t resumeFrom = 0;      // the Range asked for
    std::int64_t fileBytes = 0;       // bytes of the file on disk
    std::int64_t expectedTotal = -1;  // of the whole file, for the progress
    std::int64_t contentRangeStart = -1;
    bool sawStatusLine = false;
    bool bodyStarted = false;
    bool unexpectedRange = false;
    int writeErrno = 0;
    const HubClient::ByteProgress* progress = nullptr;
    std::stop_token stop;
    // Set when a callback failed with an exception: it ends the transfer as an error value
    // instead of unwinding through libcurl.
    std::string failure;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// "Content-Range: bytes <start>-<end>/<total>" -> start, else -1.
std::int64_t contentRangeStart(std::string_view line) {
    // The caller has already matched the prefix. "Content-Range: bytes 1000-1999/5000" gives 1000.
    // Parsing stops at the first non-digit and gives -1 once the number passes the terabyte cap,
    // which also keeps the running product from overflowing.
    line.remove_prefix(std::string_view("content-range:").size());
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
        line.remove_prefix(1);
    }
    if (!startsWithNoCase(line, "bytes ")) {
        return -1;
    }
    line.remove_prefix(6);
    std::int64_t start = 0;
    bool digits = false;
    for (char c : line) {
        if (c < '0' || c > '9') {
            break;
        }
        digits = true;
        start = start * 10 + (c - '0');
        if (start > kLargestListedFileBytes) {
            return -1;
        }
    }
    return digits ? start : -1;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* userData) noexcept {
    // Returning fewer bytes than were given makes libcurl end the transfer with an error. That is
    // how an exception here becomes failure text instead of unwinding through libcurl.
    auto* sink = static_cast<Sink*>(userData);
    const std::size_t bytes = size * count;
    try {
        const std::string_view line(data, bytes);
        if (line.starts_with("HTTP/")) {
            // Each response of a redirect chain starts afresh.
            sink->sawStatusLine = true;
            sink->contentRangeStart = -1;
        } else if (startsWithNoCase(line, "content-range:")) {
            sink->contentRangeStart = contentRangeStart(line);
        }
        return bytes;
    } catch (...) {
        sink->failure = "Could not read the answer's headers";
        return 0;
    }
}

// The first bytes of a 2xx body: appended to the partial file when they continue it, else the
// file starts over (a server that ignores the Range sends the whole file with 200).
bool startBody(Sink& sink, long status) {
    // A 206 is taken only when a range was asked for and the server's range starts exactly there.
    // With 1000 bytes on disk, "bytes 1000-" continues the file, while "bytes 0-" sets
    // unexpectedRange and the 0 returned stops the transfer.
    sink.bodyStarted = true;
    if (status == 206) {
        if (sink.resumeFrom <= 0 || sink.contentRangeStart != sink.resumeFrom) {
            sink.unexpectedRange = true;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The total is worked out only when no listed size came in: 1000 bytes on disk plus 4000
        // to come gives 5000.
        if (sink.expectedTotal < 0 && length >= 0) {
            sink.expectedTotal = sink.resumeFrom + length;
        }
        return true;
    }
    // Any other 2xx replaces the part's content. On failure errno is kept for the caller's error.
    if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0) {
        sink.writeErrno = errno;
        return false;
    }
    if (sink.resumeFrom > 0) {
        logger().info("The server ignored the Range request; downloading the file from its start");
    }
    sink.fileBytes = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink.expectedTotal < 0 && length >= 0) {
        sink.expectedTotal = length;
    }
    return true;
}

std::size_t writeToFile(Sink& sink, const char* data, std::size_t bytes) {
    long status = 0;
    // Bytes of a non-2xx response, such as an error page or a redirect's body, are accepted and
    // discarded. The transfer then ends normally and the caller judges the status.
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return bytes;  // an error page: dropped, the status decides
    }
    if (!sink.bodyStarted && !startBody(sink, status)) {
        return 0;
    }
    std::size_t written = 0;
    while (written < bytes) {
        // Loops over short writes and retries on EINTR. A zero-byte write is recorded as EIO, so
        // writeErrno is never 0 after a failed write.
        const ssize_t n = ::write(sink.fd, data + written, bytes - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            sink.writeErrno = n < 0 ? errno : EIO;
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    // fileBytes includes what was on disk before, so progress covers the whole file: resuming at
    // 1000 and receiving 500 reports 1500.
    sink.fileBytes += static_cast<std::int64_t>(bytes);
    if (sink.progress && *sink.progress) {
        (*sink.progress)(sink.fileBytes, sink.expectedTotal);
    }
    return bytes;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) noexcept {
    auto* sink = static_cast<Sink*>(userData);
    const std::size_t bytes = size * count;
    try {
        if (sink->text) {
            // A body past 64 MiB sets textTooLong and returns 0, which aborts the transfer; the
            // caller then reports invalidResponse.
            if (sink->text->size() + bytes > kMaxListingBytes) {
                sink->textTooLong = true;
                return 0;  // ends the transfer
            }
            sink->text->append(data, bytes);
            return bytes;
        }
        return writeToFile(*sink, data, bytes);
    } catch (const std::exception& failure) {
        sink->failure = std::string("The download's progress handler failed: ") + failure.what();
    } catch (...) {
        sink->failure = "The download's progress handler failed";
    }
    return 0;
}

int checkCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    // libcurl calls this periodically during the transfer. A nonzero return aborts it with
    // CURLE_ABORTED_BY_CALLBACK once a stop has been requested.
    return static_cast<Sink*>(userData)->stop.stop_requested() ? 1 : 0;
}

struct Request {
    // A rangeFrom of 0 sends no Range header, so the whole file is asked for.
    std::string url;
    std::optional<std::string> token;
    std::int64_t rangeFrom = 0;
    // Seconds without a byte before the transfer ends as timed out.
    long idleSeconds = 1800;
};

Transfer perform(const HubSession& session, CURLSH* share, const Request& request, Sink& sink) {
    // Runs one blocking transfer on a fresh easy handle joined to the session's share. The handle,
    // the header list and the error buffer live only for this call. The result holds the curl
    // code, the final status and the most specific error text available.
    Transfer transfer;
    CURL* easy = curl_easy_init();
    if (!easy) {
        transfer.code = CURLE_OUT_OF_MEMORY;
        transfer.error = curl_easy_strerror(transfer.code);
        return transfer;
    }
    sink.easy = easy;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    bool headersMade = true;
    // A failed append keeps the list built so far and marks the request as not to be sent, rather
    // than sending it without the header.
    const auto addHeader = [&](const std::string& header) {
        curl_slist* grown = curl_slist_append(headers, header.c_str());
        headersMade = headersMade && grown;
        headers = grown ? grown : headers;
    };
    if (request.token) {
        addHeader("Authorization: Bearer " + *request.token);
    }
    if (request.rangeFrom > 0) {
        addHeader("Range: bytes=" + std::to_string(request.rangeFrom) + "-");
    }
    // The timeout is at least one second, so a configured 0.3 becomes 1.
    const long timeout = static_cast<long>(std::max(1.0, session.config().timeout));
    // Every option is checked: a libcurl that refused one (the protocol restriction above all)
    // must not send the request with its own defaults instead.
    CURLcode setUp = CURLE_OK;
    // Once one option fails, the rest are skipped and setUp keeps that first failing code.
    const auto set = [&](CURLoption option, auto value) {
        if (setUp == CURLE_OK) {
            setUp = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_SHARE, share);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // The idle limit, as for the platform's URL requests: a large model may take longer than
    // that in all, as long as bytes keep coming.
    set(CURLOPT_CONNECTTIMEOUT, timeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, request.idleSeconds));
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_WRITEFUNCTION, writeBody);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_HEADERFUNCTION, readHeader);
    set(CURLOPT_HEADERDATA, &sink);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, checkCancelled);
    set(CURLOPT_XFERINFODATA, &sink);
    // Only the session's proxies count; an empty proxy also keeps curl from reading the
    // variables on its own.
    const bool https = request.url.rfind("https:", 0) == 0;
    // An https URL uses the HTTPS proxy and any other URL the HTTP one.
    const std::optional<std::string>& proxy = https ? session.httpsProxy() : session.httpProxy();
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // An allocation failure while building the header list counts as a set-up failure.
    if (!headersMade) {
        setUp = CURLE_OUT_OF_MEMORY;
    }
    if (setUp != CURLE_OK) {
        transfer.code = setUp;
        transfer.error = std::string("Could not set up the request: ") + curl_easy_strerror(setUp);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        return transfer;
    }

    transfer.code = curl_easy_perform(easy);
    // The status is read even after a failure, so the caller can see whether any response arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.code != CURLE_OK) {
        transfer.error = std::string(curl_easy_strerror(transfer.code)) +
                         (errorBuffer[0] ? std::string(": ") + errorBuffer : std::string());
        // The sink's own causes replace libcurl's text, a callback failure before a write error,
        // because libcurl reports a callback's refusal only as a write error.
        if (!sink.failure.empty()) {
            transfer.error = sink.failure;
        } else if (sink.writeErrno != 0) {
            transfer.error = std::string("Could not write the downloaded file: ") +
                             std::strerror(sink.writeErrno);
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return transfer;
}

// A failed transfer as the error the caller reports: no connection at all (to the hub or
// its proxy) is told apart from a transfer that broke off.
DownloadError transferError(const Transfer& transfer, const Sink& sink, const HubSession& session) {
    // Counts as unreachable only when no status line arrived and the code means no route to the
    // host or proxy. It also needs no callback failure and no stop request; any other case stays a
    // transport error.
    const bool neverAnswered =
        !sink.sawStatusLine &&
        (transfer.code == CURLE_COULDNT_RESOLVE_HOST ||
         transfer.code == CURLE_COULDNT_RESOLVE_PROXY || transfer.code == CURLE_COULDNT_CONNECT ||
         transfer.code == CURLE_OPERATION_TIMEDOUT || transfer.code == CURLE_PROXY);
    if (neverAnswered && sink.failure.empty() && !sink.stop.stop_requested()) {
        return DownloadError::hubUnreachable(transfer.error, session.proxyVariablesInUse());
    }
    return DownloadError::transport(transfer.code, transfer.error);
}

// Failures after which the same request, resumed, may well succeed.
bool worthRetrying(CURLcode code) {
    // Failures to resolve or connect are not in this list, so they end the call without a retry.
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// Sleeps `delay` unless `stop` fires first; false when it did.
bool pause(std::chrono::milliseconds delay, std::stop_token stop) {
    // The predicate is always false, so the wait ends only at the timeout or on a stop request,
    // which this overload of wait_for wakes on. A stop requested before the call returns at once.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

bool isDiskFull(int error) {
    // ENOSPC is a full device and EDQUOT an exceeded quota; both count as a full disk.
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace

ListingFilter ListingFilter::prefixes(std::vector<std::string> patterns) {
    // The patterns are shared by both closures. descend enters a directory that starts with a
    // pattern or lies on the way to one: with "onnx/q8", "onnx" is entered because "onnx/q8"
    // starts with "onnx/". keep always takes .json and .txt files, and takes every file when there
    // are no patterns.
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(patterns));
    ListingFilter filter;
    filter.descend = [shared](const std::string& directory) {
        if (shared->empty()) {
            return true;
        }
        return std::any_of(shared->begin(), shared->end(), [&](const std::string& pattern) {
            return directory.starts_with(pattern) || pattern.starts_with(directory + "/");
        });
    };
    filter.keep = [shared](const std::string& file) {
        if (shared->empty() || file.ends_with(".json") || file.ends_with(".txt")) {
            return true;
        }
        return std::any_of(shared->begin(), shared->end(),
                           [&](const std::string& pattern) { return file.starts_with(pattern); });
    };
    return filter;
}

ListingFilter ListingFilter::globs(std::vector<std::string> patterns) {
    // Every directory is entered. A file is kept when any pattern matches its whole path through
    // fnmatch with no flags, so "*" also crosses "/": "*.bin" keeps "sub/w.bin". An empty pattern
    // list keeps no file.
    ListingFilter filter;
    filter.descend = [](const std::string&) { return true; };
    filter.keep = [patterns = std::move(patterns)](const std::string& file) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return fnmatch(pattern.c_str(), file.c_str(), 0) == 0;
        });
    };
    return filter;
}

HubClient::HubClient() : HubClient(Options{}) {}

HubClient::HubClient(Options options) : options_(std::move(options)) {
    // A client given no session uses the process-wide one.
    if (!options_.session) {
        options_.session = HubSession::shared();
    }
}

std::string HubClient::base() const {
    // An endpoint in the options wins over the registry's base.
    return options_.endpoint ? *options_.endpoint : ModelRegistry::baseURL();
}

std::optional<std::string> HubClient::token() const {
    // The token from the options, else from the environment, read again for each request.
    return options_.token ? options_.token : accessTokenFromEnvironment();
}

std::filesystem::path HubClient::localRepoFolder(const std::string& repoId) const {
    // Gives "<downloadBase>/models/org/name"; a repoId containing "/" becomes nested folders.
    return options_.downloadBase / "models" / repoId;
}

DownloadResult<std::vector<ListingEntry>> HubClient::list(const std::string& repoId,
                                                          const ListingFilter& filter,
                                                          std::stop_token stop) const {
    // Fetches each directory's tree with its own request and collects the file entries the filter
    // keeps. The first error stops the walk. An entry without a string path and type is skipped,
    // but one unsafe path fails the whole listing.
    std::vector<ListingEntry> entries;
    // Depth first, each directory in the order the hub lists it.
    std::function<std::optional<DownloadError>(const std::string&)> listDirectory =
        [&](const std::string& directory) -> std::optional<DownloadError> {
        // The root is "tree/main"; a subdirectory's path is percent-encoded and appended to it.
        const std::string tree =
            directory.empty() ? "tree/main" : "tree/main/" + percentEncodePath(directory);
        auto url = apiURL(base(), repoId, tree);
        if (!url) {
            return url.error();
        }
        std::string body;
        Sink sink;
        sink.text = &body;
        sink.stop = stop;
        Request request;
        request.url = *url;
        request.token = token();
        // A listing uses the session's timeout as its idle limit, where a download uses the stall
        // limit.
        request.idleSeconds = static_cast<long>(options_.session->config().timeout);
        const Transfer transfer =
            perform(*options_.session, options_.session->shared_->share, request, sink);
        // textTooLong is tested before the curl code, since the aborted transfer also reports a
        // failure.
        if (sink.textTooLong) {
            return DownloadError::invalidResponse();
        }
        if (transfer.code != CURLE_OK) {
            return transferError(transfer, sink, *options_.session);
        }
        // Rate limiting is decided by status before the body is looked at.
        if (transfer.status == 429 || transfer.status == 503) {
            return DownloadError::rateLimited(static_cast<int>(transfer.status),
                                              "Rate limited while listing files");
        }
        if (auto html = htmlInsteadOfJson(body, directory)) {
            return html;
        }
        nlohmann::json listing;
        try {
            listing = nlohmann::json::parse(body);
        } catch (const nlohmann::json::exception& failure) {
            return DownloadError::invalidJSON(failure.what());
        }
        // Anything but an array of objects is an invalid response, and this is checked before any
        // entry is used.
        if (!listing.is_array() || !std::all_of(listing.begin(), listing.end(),
                                                [](const auto& e) { return e.is_object(); })) {
            return DownloadError::invalidResponse();
        }
        for (const auto& item : listing) {
            const auto path = item.find("path");
            const auto type = item.find("type");
            if (path == item.end() || type == item.end() || !path->is_string() ||
                !type->is_string()) {
                continue;
            }
            const std::string entryPath = path->get<std::string>();
            if (!isSafeRelativePath(entryPath)) {
                logger().warning("Refusing listed path " + entryPath);
                return DownloadError::unsafePath(entryPath);
            }
            if (*type == "directory") {
                // Only strictly deeper directories: a listing that names its own directory
                // (or one above) would otherwise send this walk round in circles.
                const bool deeper = directory.empty() || entryPath.starts_with(directory + "/");
                // With no descend set, every deeper directory is entered; with no keep set, every
                // file is kept.
                if (deeper && (!filter.descend || filter.descend(entryPath))) {
                    if (auto failure = listDirectory(entryPath)) {
                        return failure;
                    }
                }
            } else if (*type == "file") {
                if (!filter.keep || filter.keep(entryPath)) {
                    // Size and sha256 are -1 and nullopt when the listing gives none.
                    entries.push_back({entryPath, listedSize(item), listedSha256(item)});
                }
            }
        }
        return std::nullopt;
    };
    if (auto failure = listDirectory("")) {
        return *failure;
    }
    return entries;
}

DownloadResult<void> HubClient::fetchFile(const std::string& repoId, const std::string& path,
                                          const std::filesystem::path& destination,
                                          const ByteProgress& progress, std::stop_token stop,
                                          const ExpectedFile& expected) const {
    // Loops until the file is whole and moved into place. Each pass resumes the part from its
    // current size. Transient failures are retried after the configured delays, and the part
    // starts over when the server's range does not fit. A file whose size or sha256 disagrees with
    // the listing is fetched once more from zero.
    auto url = resolveURL(base(), repoId, percentEncodePath(path));
    if (!url) {
        return url.error();
    }
    const std::filesystem::path folder = destination.parent_path();
    // Construction may block until another call fetching the same file lets go of the lock.
    PartialFile partial(partialPathFor(destination));
    if (partial.fd() < 0) {
        return fileError(DownloadError::fileWriteFailed, "Cannot create a file beside", destination,
                         std::error_code(errno, std::generic_category()));
    }
    // Another call fetched this very file while this one waited for it.
    if (partial.waited() && expected.size >= 0 && fileSize(destination) == expected.size) {
        return {};
    }
    const DownloadConfig& config = options_.session->config();
    // Each entry of retryDelays is one retry, so an empty list means no retry.
    const std::size_t retries = config.retryDelays.size();
    std::size_t retriesUsed = 0;
    bool refetched = false;
    bool lastWasStall = false;
    std::optional<DownloadError> lastFailure;
    // Spends one retry (after its pause); false when none is left or the call was stopped.
    const auto retry = [&](const DownloadError& failure, bool stall) {
        lastFailure = failure;
        lastWasStall = stall;
        if (retriesUsed >= retries) {
            return false;
        }
        logger().warning("Download of " + path + " interrupted (" + failure.description() +
                         "), resuming from byte " + std::to_string(partial.size()) + ", retry " +
                         std::to_string(retriesUsed + 1) + "/" + std::to_string(retries));
        // The delay index advances with each use: delays {1s, 4s} give a first retry after 1s, a
        // second after 4s, and none after that.
        return pause(config.retryDelays[retriesUsed++], stop);
    };
    const auto reportFailure = [&]() -> DownloadError {
        if (stop.stop_requested()) {
            return DownloadError::transport(CURLE_ABORTED_BY_CALLBACK, "Download cancelled");
        }
        // A run whose last failure was a stall reports stalled for the path; otherwise it reports
        // the last failure seen.
        return lastWasStall ? DownloadError::stalled(path) : *lastFailure;
    };

    while (true) {
        if (stop.stop_requested()) {
            return DownloadError::transport(CURLE_ABORTED_BY_CALLBACK, "Download cancelled");
        }
        std::int64_t onDisk = partial.size();
        // A part longer than the listed size cannot be the start of the file, so it is emptied.
        if (expected.size >= 0 && onDisk > expected.size) {
            if (!partial.truncate()) {
                return fileError(DownloadError::fileWriteFailed, "Cannot reset", partial.path(),
                                 std::error_code(errno, std::generic_category()));
            }
            onDisk = 0;
        }
        // With a known size that the part already holds, no request is made and the part goes
        // straight to the checks.
        if (expected.size < 0 || onDisk < expected.size) {
            if (expected.size >= 0) {
                // Only the bytes still to come are checked: 5000 listed with 1000 on disk needs
                // 4000 free.
                if (auto full = checkFreeSpace(folder, expected.size - onDisk)) {
                    return *full;
                }
            }
            // The write position must be at the end, so resumed bytes are appended.
            if (!partial.seekToEnd()) {
                return fileError(DownloadError::fileWriteFailed, "Cannot write", partial.path(),
                                 std::error_code(errno, std::generic_category()));
            }
            Sink sink;
            sink.fd = partial.fd();
            sink.resumeFrom = onDisk;
            sink.fileBytes = onDisk;
            sink.expectedTotal = expected.size;
            sink.progress = &progress;
            sink.stop = stop;
            Request request;
            request.url = *url;
            request.token = token();
            request.rangeFrom = onDisk;
            request.idleSeconds = static_cast<long>(std::max(1.0, config.stallSeconds));
            const Transfer transfer =
                perform(*options_.session, options_.session->shared_->share, request, sink);
            // Disk full is tested before other write errors so that it gets its own kind. needed
            // is at least 1 when the total is known and 0 when it is not.
            if (isDiskFull(sink.writeErrno)) {
                const std::int64_t total = expected.size >= 0 ? expected.size : sink.expectedTotal;
                const std::int64_t needed =
                    total >= 0 ? std::max<std::int64_t>(total - partial.size(), 1) : 0;
                logger().error("Disk full while downloading " + path + " into " + folder.string());
                return DownloadError::diskFull(folder.string(), needed);
            }
            if (sink.writeErrno != 0) {
                return fileError(DownloadError::fileWriteFailed, "Cannot write", partial.path(),
                                 std::error_code(sink.writeErrno, std::generic_category()));
            }
            if (!sink.failure.empty()) {
                return DownloadError::transport(transfer.code, sink.failure);
            }
            if (stop.stop_requested()) {
                return DownloadError::transport(CURLE_ABORTED_BY_CALLBACK, "Download cancelled");
            }
            // 416 means the asked-for start lies beyond the file the server holds.
            if (sink.unexpectedRange || transfer.status == 416) {
                // The part does not fit what the server holds now: start the file over.
                if (!partial.truncate()) {
                    return fileError(DownloadError::fileWriteFailed, "Cannot reset", partial.path(),
                                     std::error_code(errno, std::generic_category()));
                }
                if (retry(DownloadError::downloadFailed(path, DownloadError::http(416)), false)) {
                    continue;
                }
                return reportFailure();
            }
            if (transfer.code != CURLE_OK) {
                const DownloadError failure = transferError(transfer, sink, *options_.session);
                // Unreachable hubs and codes not worth retrying end the call at once.
                if (failure.kind != DownloadError::Kind::transport ||
                    !worthRetrying(transfer.code)) {
                    return failure;
                }
                // A time-out is recorded as a stall, so when the retries run out the error reads
                // stalled.
                if (retry(failure, transfer.code == CURLE_OPERATION_TIMEDOUT)) {
                    continue;
                }
                return reportFailure();
            }
            if (transfer.status == 429 || transfer.status == 503) {
                return DownloadError::rateLimited(static_cast<int>(transfer.status),
                                                  "Rate limited while downloading " + path);
            }
            if (transfer.status < 200 || transfer.status > 299) {
                return DownloadError::downloadFailed(
                    path, DownloadError::http(static_cast<int>(transfer.status)));
            }
            // A whole file with an empty body: whatever an earlier attempt left is no part of it.
            if (!sink.bodyStarted && transfer.status == 200 && !partial.truncate()) {
                return fileError(DownloadError::fileWriteFailed, "Cannot reset", partial.path(),
                                 std::error_code(errno, std::generic_category()));
            }
        }

        // Without a listed size, any completed transfer counts as whole, and the sha256, when
        // there is one, decides.
        bool whole = expected.size < 0 || partial.size() == expected.size;
        if (whole && expected.sha256) {
            // The hash reads the part by its name while this call still holds its lock.
            const std::optional<std::string> digest = Sha256::ofFile(partial.path(), stop);
            if (!digest) {
                if (stop.stop_requested()) {
                    return DownloadError::transport(CURLE_ABORTED_BY_CALLBACK,
                                                    "Download cancelled");
                }
                return fileError(DownloadError::fileReadCorruptFile, "Cannot read", partial.path(),
                                 std::error_code(errno, std::generic_category()));
            }
            whole = *digest == *expected.sha256;
        }
        // A mismatch empties the part and fetches once more from zero; a second mismatch gives
        // checksumMismatch.
        if (!whole) {
            logger().warning("Downloaded " + path + " does not match the listing (" +
                             std::to_string(partial.size()) + " bytes)" +
                             (refetched ? "; giving up" : "; fetching it once more"));
            if (!partial.truncate()) {
                return fileError(DownloadError::fileWriteFailed, "Cannot reset", partial.path(),
                                 std::error_code(errno, std::generic_category()));
            }
            if (refetched) {
                return DownloadError::checksumMismatch(path);
            }
            refetched = true;
            continue;
        }
        if (const std::error_code error = partial.moveTo(destination)) {
            return fileError(DownloadError::fileWriteFailed, "Cannot move the download to",
                             destination, error);
        }
        return {};
    }
}

DownloadResult<std::vector<std::string>> HubClient::listFiles(const std::string& repoId,
                                                              const std::vector<std::string>& globs,
                                                              std::stop_token stop) const {
    // Lists with glob filtering and keeps only the paths, in the listing's depth-first order.
    auto entries = list(repoId, ListingFilter::globs(globs), stop);
    if (!entries) {
        return entries.error();
    }
    std::vector<std::string> paths;
    for (const auto& entry : *entries) {
        paths.push_back(entry.path);
    }
    return paths;
}

DownloadResult<std::filesystem::path> HubClient::snapshot(
    const std::string& repoId, const std::vector<std::string>& globs,
    const std::function<void(const SetProgress&)>& progress, std::stop_token stop) const {
    // Creates the repository folder and lists it. It refuses to start when the missing bytes
    // exceed free space, then fetches each file not already in place, in listing order, and
    // reports progress over the whole set. The first failure ends the call and leaves earlier
    // files where they are.
    const std::filesystem::path folder = localRepoFolder(repoId);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fileError(DownloadError::fileWriteFailed, "Cannot create directory", folder, error);
    }
    auto entries = list(repoId, ListingFilter::globs(globs), stop);
    if (!entries) {
        return entries.error();
    }
    const SetBytes set = measureSet(folder, *entries);
    const std::int64_t total = set.total;
    if (auto full = checkFreeSpace(folder, set.missing)) {
        logger().error(full->description());
        return *full;
    }
    ProgressMeter meter(total);
    std::int64_t done = 0;
    // Reports are capped at the total, since bytes of a file with no listed size are reported
    // while it is fetched but were never counted in the total.
    const auto report = [&](std::int64_t bytes) {
        if (progress) {
            progress(meter.update(std::min(bytes, total)));
        }
    };
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const ListingEntry& entry = (*entries)[i];
        auto destination = destinationInside(folder, entry.path);
        if (!destination) {
            return destination.error();
        }
        if (!alreadyInPlace(*destination, entry)) {
            // Parent folders are made only for files that need fetching.
            if (auto made = ensureDirectoryInside(folder, destination->parent_path()); !made) {
                return made.error();
            }
            auto fetched =
                fetchFile(repoId, entry.path, *destination,
                          [&](std::int64_t written, std::int64_t) { report(done + written); }, stop,
                          {entry.size, entry.sha256});
            if (!fetched) {
                return fetched.error();
            }
        }
        // A skipped file counts as done as well, and a file of unknown size adds 0.
        done += std::max<std::int64_t>(entry.size, 0);
        report(done);
    }
    if (progress) {
        // The final report sets done to the total and time left to 0, whatever the meter computed.
        SetProgress finished = meter.update(total);
        finished.doneBytes = total;
        finished.secondsLeft = 0;
        progress(finished);
    }
    return folder;
}

bool alreadyInPlace(const std::filesystem::path& destination, const ListingEntry& entry) {
    // True when something of the listed size is at the destination, when the size is unknown and
    // anything is there, or when what is there is not a plain file.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(destination, error);
    if (!std::filesystem::exists(status)) {
        return false;
    }
    // Anything but a plain file (a link planted there above all) is left alone: replacing it
    // is not this client's call, and writing through it is never done.
    return !std::filesystem::is_regular_file(status) || entry.size < 0 ||
           fileSize(destination) == entry.size;
}

std::int64_t bytesStillNeeded(const std::filesystem::path& destination, const ListingEntry& entry) {
    // A usable part reduces what is needed: 5000 listed with a 1200-byte part needs 3800. A part
    // larger than the listing counts as nothing, since fetchFile empties it.
    if (entry.size <= 0 || alreadyInPlace(destination, entry)) {
        return 0;
    }
    const std::int64_t partial = fileSize(partialPathFor(destination));
    return partial > 0 && partial <= entry.size ? entry.size - partial : entry.size;
}

SetBytes measureSet(const std::filesystem::path& folder, const std::vector<ListingEntry>& entries) {
    // total sums every known size, and an entry whose destination is refused adds nothing to
    // missing.
    SetBytes bytes;
    for (const ListingEntry& entry : entries) {
        bytes.total += std::max<std::int64_t>(entry.size, 0);
        if (auto destination = destinationInside(folder, entry.path)) {
            bytes.missing += bytesStillNeeded(*destination, entry);
        }
    }
    return bytes;
}

std::optional<DownloadError> checkFreeSpace(const std::filesystem::path& folder,
                                            std::int64_t bytes) {
    // Uses the space open to unprivileged users (f_bavail times f_frsize), and the check passes
    // when the folder cannot be queried. The error carries the shortfall: needing 10 MB with 4 MB
    // free reports 6 MB more.
    if (bytes <= 0) {
        return std::nullopt;
    }
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const auto available =
        static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
    if (available >= bytes) {
        return std::nullopt;
    }
    return DownloadError::diskFull(folder.string(), bytes - available);
}

std::string HubSession::proxyVariablesInUse() const {
    // Lists each proxy the session holds as name=url with user info removed, joined by ", ". The
    // text is empty when there are none, which description shows as "(no proxy)".
    std::string text;
    const auto add = [&](const char* name, const std::optional<std::string>& proxy) {
        if (proxy) {
            text += (text.empty() ? "" : ", ") + std::string(name) + "=" + withoutUserInfo(*proxy);
        }
    };
    add("https_proxy", httpsProxy_);
    add("http_proxy", httpProxy_);
    return text;
}

double SetProgress::fraction() const {
    // Gives 0 when the total is unknown or zero. The result is clamped because the done bytes can
    // pass the total.
    if (totalBytes <= 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(doneBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

ProgressMeter::ProgressMeter(std::int64_t totalBytes, Clock::time_point start)
    : total_(totalBytes), lastTime_(start) {}

SetProgress ProgressMeter::update(std::int64_t doneBytes, Clock::time_point now) {
    // Speeds measured over very short spans only add noise; they are gathered until a
    // quarter second has passed, then folded into an average that forgets over a few seconds.
    constexpr double kMinimumSpanSeconds = 0.25;
    constexpr double kSmoothingSeconds = 3.0;
    // The first measured span sets the speed outright. Later ones move it toward the new sample by
    // span/3 s, capped at 1: a 0.5 s span moves it a sixth of the way, and a span of 3 s or more
    // replaces it.
    const double span = std::chrono::duration<double>(now - lastTime_).count();
    if (doneBytes < lastBytes_) {
        // A file that started over: its bytes were not progress.
        lastBytes_ = doneBytes;
        lastTime_ = now;
    } else if (span >= kMinimumSpanSeconds) {
        // For example, 2 MB more over 0.5 s gives a 4 MB/s sample.
        const double speed = static_cast<double>(doneBytes - lastBytes_) / span;
        const double weight = measured_ ? std::min(1.0, span / kSmoothingSeconds) : 1.0;
        speed_ = speed_ + weight * (speed - speed_);
        measured_ = true;
        lastBytes_ = doneBytes;
        lastTime_ = now;
    }
    SetProgress progress;
    progress.doneBytes = doneBytes;
    progress.totalBytes = total_;
    progress.bytesPerSecond = measured_ ? speed_ : 0;
    // Time left is the remaining bytes over the smoothed speed: 40 MB left at 4 MB/s gives 10 s.
    // Until a speed is measured it is left unset.
    if (measured_ && speed_ > 0 && total_ > 0) {
        progress.secondsLeft =
            static_cast<double>(std::max<std::int64_t>(total_ - doneBytes, 0)) / speed_;
    }
    return progress;
}

}  // namespace modelhub
