#include "ModelHub/HubClient.h"

#include "ModelRuntime/EngineLog.h"

#include <curl/curl.h>
#include <fnmatch.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace modelhub {
namespace {

const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("com.ruskade", "DownloadUtils");
    return instance;
}

const modelruntime::EngineLogger& registryLogger() {
    static const modelruntime::EngineLogger instance("com.ruskade", "ModelRegistry");
    return instance;
}

constexpr const char* kPublicHub = "https://huggingface.co";

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

struct BaseOverride {
    std::mutex mutex;
    std::optional<std::string> url;
};

BaseOverride& baseOverride() {
    static BaseOverride instance;
    return instance;
}

void initialiseCurl() {
    static std::once_flag once;
    // A failed global set-up shows up as a failing easy handle on the first request.
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

bool isURL(const std::string& text) {
    initialiseCurl();
    UrlHandle url;
    return curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
           url.get(CURLUPART_HOST).has_value();
}

DownloadResult<std::string> composeURL(std::string text) {
    if (!isURL(text)) {
        return DownloadError::invalidURL(std::move(text));
    }
    return text;
}

DownloadResult<std::string> apiURL(const std::string& base, std::string_view repoId,
                                   std::string_view path) {
    return composeURL(base + "/api/models/" + std::string(repoId) + "/" + std::string(path));
}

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
        registryLogger().warning(std::string("Invalid ") + scheme +
                                 " proxy URL: " + withoutUserInfo(*value));
        return std::nullopt;
    }
    registryLogger().info(std::string("Configured ") + scheme + " proxy: " + *host + ":" + *port);
    return value;
}

// The first 100 characters (code points) of `text`.
std::string leadingCharacters(const std::string& text, std::size_t count) {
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
    if (!isValidUtf8(body)) {
        return std::nullopt;
    }
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(body.begin(), body.end(), isSpace);
    auto last = std::find_if_not(body.rbegin(), body.rend(), isSpace).base();
    const std::string trimmed = first < last ? std::string(first, last) : std::string();
    std::string lower = trimmed;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (trimmed.starts_with("<") || lower.find("<!doctype html") != std::string::npos) {
        return DownloadError::htmlErrorResponse(path, leadingCharacters(trimmed, 100));
    }
    return std::nullopt;
}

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
    return DownloadError::fileSystem(code, what + " " + path.string() + ": " + error.message(),
                                     path.string());
}

// Removes the temporary file unless it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& destination) {
        std::string pattern =
            (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX.part"))
                .string();
        const int fd = mkstemps(pattern.data(), 5);
        if (fd >= 0) {
            file_ = fdopen(fd, "wb");
            if (!file_) {
                ::close(fd);
            }
            path_ = pattern;
        }
    }
    ~TemporaryFile() {
        if (file_) {
            std::fclose(file_);
        }
        if (!path_.empty() && !kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    FILE* file() const { return file_; }
    const std::filesystem::path& path() const { return path_; }
    bool close() {
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    void keep() { kept_ = true; }

private:
    FILE* file_ = nullptr;
    std::filesystem::path path_;
    bool kept_ = false;
};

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
    if (relative.empty() || *relative.begin() == "..") {
        return DownloadError::unsafePath(std::string(path));
    }
    return destination;
}

DownloadResult<void> ensureDirectoryInside(const std::filesystem::path& folder,
                                           const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::path current = folder;
    for (const auto& part : directory.lexically_relative(folder)) {
        if (part.empty() || part == ".") {
            continue;
        }
        current /= part;
        const auto status = std::filesystem::symlink_status(current, error);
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
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        curl_share_setopt(
            share, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
                static_cast<Shared*>(self)->locks[data].lock();
            });
        curl_share_setopt(
            share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
                static_cast<Shared*>(self)->locks[data].unlock();
            });
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~Shared() { curl_share_cleanup(share); }
};

HubSession::HubSession() : shared_(std::make_unique<Shared>()) {}

HubSession::~HubSession() = default;

std::shared_ptr<HubSession> HubSession::fromEnvironment(DownloadConfig config) {
    initialiseCurl();
    std::shared_ptr<HubSession> session(new HubSession());
    session->config_ = config;
    session->httpsProxy_ = proxyFromEnvironment("https_proxy", "HTTPS");
    session->httpProxy_ = proxyFromEnvironment("http_proxy", "HTTP");
    return session;
}

std::shared_ptr<HubSession> HubSession::shared() {
    static const std::shared_ptr<HubSession> session = fromEnvironment();
    return session;
}

// ---- Client -----------------------------------------------------------------------------

namespace {

struct Transfer {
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

// The listed size of a file: a non-negative integer up to kLargestListedFileBytes, else -1.
std::int64_t listedSize(const nlohmann::json& item) {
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

struct Sink {
    CURL* easy = nullptr;
    std::string* text = nullptr;  // listing bodies, up to kMaxListingBytes
    bool textTooLong = false;
    FILE* file = nullptr;  // file bodies, written only for a 2xx answer
    std::int64_t written = 0;
    const HubClient::ByteProgress* progress = nullptr;
    std::stop_token stop;
    bool writeFailed = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const std::size_t bytes = size * count;
    if (sink->text) {
        if (sink->text->size() + bytes > kMaxListingBytes) {
            sink->textTooLong = true;
            return 0;  // ends the transfer
        }
        sink->text->append(data, bytes);
        return bytes;
    }
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return bytes;  // an error page: dropped, the status decides
    }
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += static_cast<std::int64_t>(bytes);
    if (sink->progress && *sink->progress) {
        curl_off_t expected = -1;
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        (*sink->progress)(sink->written, expected);
    }
    return bytes;
}

int checkCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Sink*>(userData)->stop.stop_requested() ? 1 : 0;
}

Transfer perform(const HubSession& session, CURLSH* share, const std::string& url,
                 const std::optional<std::string>& token, Sink& sink) {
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
    if (token) {
        headers = curl_slist_append(headers, ("Authorization: Bearer " + *token).c_str());
    }
    const long timeout = static_cast<long>(std::max(1.0, session.config().timeout));
    // Every option is checked: a libcurl that refused one (the protocol restriction above all)
    // must not send the request with its own defaults instead.
    CURLcode setUp = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (setUp == CURLE_OK) {
            setUp = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_SHARE, share);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // The timeout is an idle limit, as for the platform's URL requests: a large model may
    // take longer than that in all, as long as bytes keep coming.
    set(CURLOPT_CONNECTTIMEOUT, timeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, timeout);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_WRITEFUNCTION, writeBody);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, checkCancelled);
    set(CURLOPT_XFERINFODATA, &sink);
    // Only the session's proxies count; an empty proxy also keeps curl from reading the
    // variables on its own.
    const bool https = url.rfind("https:", 0) == 0;
    const std::optional<std::string>& proxy = https ? session.httpsProxy() : session.httpProxy();
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (token && !headers) {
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
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.code != CURLE_OK) {
        transfer.error = std::string(curl_easy_strerror(transfer.code)) +
                         (errorBuffer[0] ? std::string(": ") + errorBuffer : std::string());
        if (sink.writeFailed) {
            transfer.error = "Could not write the downloaded file";
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return transfer;
}

}  // namespace

ListingFilter ListingFilter::prefixes(std::vector<std::string> patterns) {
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
    if (!options_.session) {
        options_.session = HubSession::shared();
    }
}

std::string HubClient::base() const {
    return options_.endpoint ? *options_.endpoint : ModelRegistry::baseURL();
}

std::optional<std::string> HubClient::token() const {
    return options_.token ? options_.token : accessTokenFromEnvironment();
}

std::filesystem::path HubClient::localRepoFolder(const std::string& repoId) const {
    return options_.downloadBase / "models" / repoId;
}

DownloadResult<std::vector<ListingEntry>> HubClient::list(const std::string& repoId,
                                                          const ListingFilter& filter,
                                                          std::stop_token stop) const {
    std::vector<ListingEntry> entries;
    // Depth first, each directory in the order the hub lists it.
    std::function<std::optional<DownloadError>(const std::string&)> listDirectory =
        [&](const std::string& directory) -> std::optional<DownloadError> {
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
        const Transfer transfer =
            perform(*options_.session, options_.session->shared_->share, *url, token(), sink);
        if (sink.textTooLong) {
            return DownloadError::invalidResponse();
        }
        if (transfer.code != CURLE_OK) {
            return DownloadError::transport(transfer.code, transfer.error);
        }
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
                if (deeper && (!filter.descend || filter.descend(entryPath))) {
                    if (auto failure = listDirectory(entryPath)) {
                        return failure;
                    }
                }
            } else if (*type == "file") {
                if (!filter.keep || filter.keep(entryPath)) {
                    entries.push_back({entryPath, listedSize(item)});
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
                                          const ByteProgress& progress,
                                          std::stop_token stop) const {
    auto url = resolveURL(base(), repoId, percentEncodePath(path));
    if (!url) {
        return url.error();
    }
    TemporaryFile temporary(destination);
    if (!temporary.file()) {
        return fileError(DownloadError::fileWriteFailed, "Cannot create a file beside", destination,
                         std::error_code(errno, std::generic_category()));
    }
    Sink sink;
    sink.file = temporary.file();
    sink.progress = &progress;
    sink.stop = stop;
    const Transfer transfer =
        perform(*options_.session, options_.session->shared_->share, *url, token(), sink);
    if (transfer.code != CURLE_OK) {
        return DownloadError::transport(transfer.code, transfer.error);
    }
    if (transfer.status == 429 || transfer.status == 503) {
        return DownloadError::rateLimited(static_cast<int>(transfer.status),
                                          "Rate limited while downloading " + path);
    }
    if (transfer.status < 200 || transfer.status > 299) {
        return DownloadError::downloadFailed(
            path, DownloadError::http(static_cast<int>(transfer.status)));
    }
    if (!temporary.close()) {
        return fileError(DownloadError::fileWriteFailed, "Cannot write", temporary.path(),
                         std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
        std::filesystem::remove_all(destination, error);
    }
    std::filesystem::rename(temporary.path(), destination, error);
    if (error) {
        return fileError(DownloadError::fileWriteFailed, "Cannot move the download to", destination,
                         error);
    }
    temporary.keep();
    return {};
}

DownloadResult<std::vector<std::string>> HubClient::listFiles(const std::string& repoId,
                                                              const std::vector<std::string>& globs,
                                                              std::stop_token stop) const {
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
    const std::function<void(double)>& progress, std::stop_token stop) const {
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
    std::int64_t total = 0;
    for (const auto& entry : *entries) {
        total += std::max<std::int64_t>(entry.size, 0);
    }
    std::int64_t done = 0;
    const auto report = [&](std::int64_t bytes, std::size_t files) {
        if (progress) {
            progress(total > 0
                         ? std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total))
                         : static_cast<double>(files) / static_cast<double>(entries->size()));
        }
    };
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const ListingEntry& entry = (*entries)[i];
        auto destination = destinationInside(folder, entry.path);
        if (!destination) {
            return destination.error();
        }
        if (!std::filesystem::exists(std::filesystem::symlink_status(*destination, error))) {
            if (auto made = ensureDirectoryInside(folder, destination->parent_path()); !made) {
                return made.error();
            }
            auto fetched = fetchFile(
                repoId, entry.path, *destination,
                [&](std::int64_t written, std::int64_t) { report(done + written, i); }, stop);
            if (!fetched) {
                return fetched.error();
            }
        }
        done += std::max<std::int64_t>(entry.size, 0);
        report(done, i + 1);
    }
    if (progress) {
        progress(1.0);
    }
    return folder;
}

}  // namespace modelhub
