/*
 * Makes sure a repository's model set sits under the models root, fetching it from the model hub
 * when a required entry is missing, then opens each requested model and reports progress along the
 * way. loadModels wraps loadModelsOnce with a single retry that deletes the repository folder
 * first. loadModelsOnce calls downloadRepo only when its existence check fails. The progress
 * handler sees fractions 0 to 0.5 while fetching and 0.5 to 1 while opening. The unnamed helpers
 * give host details for the log and build file-system errors.
 */
#include "Tessaro/DownloadUtils.h"

#include "ModelHub/HubClient.h"
#include "ModelRuntime/EngineLog.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace tessaro {

// The hub client is this file's main tool.
using namespace modelhub;

namespace {

// A function-local static, so the logger is built on first use, once, even when several threads
// call at the same time.
const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("Tessaro", "DownloadUtils");
    return instance;
}

// Divides by 1024 until under 1024 or at TB. Whole or near-whole values and values of 100 or more
// print with no decimals, others with one: 1023 gives "1023 bytes", 1536 gives "1.5 KB", 16 GiB
// gives "16 GB", 150 MiB gives "150 MB".
std::string formatMemory(double bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0 || bytes >= 100 || std::fabs(bytes - std::round(bytes)) < 0.05) {
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    }
    return text;
}

// Takes the text after the colon of the first "model name" line that has a non-empty value; an
// unreadable file, a missing line or blank values all end in "UnknownChip".
std::string processorBrand() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string brand = line.substr(colon + 1);
                brand.erase(0, brand.find_first_not_of(" \t"));
                if (!brand.empty()) {
                    return brand;
                }
            }
        }
    }
    return "UnknownChip";
}

// The compile-time target comes first; only other targets ask uname at run time, and a failing
// call gives "unknown".
std::string buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    utsname name{};
    return uname(&name) == 0 ? name.machine : "unknown";
#endif
}

// Does nothing when no handler is set, so every caller may pass an empty ProgressHandler.
void report(const ProgressHandler& progress, double fraction, DownloadPhase phase) {
    if (progress) {
        progress(DownloadProgress{fraction, std::move(phase)});
    }
}

DownloadError fileError(int code, const std::string& message, const std::filesystem::path& path) {
    return DownloadError::fileSystem(code, message, path.string());
}

// Model names come first and the other files after them, so the fp32 weights, vocabulary and
// config are checked and listed like the models.
std::vector<std::string> requiredEntries(Repo repo, const std::optional<std::string>& variant) {
    std::vector<std::string> names = ModelNames::getRequiredModelNames(repo, variant);
    // The vocabulary and the config count as required too: without them a set that looks
    // complete here could never be loaded, and nothing would ever fetch the missing file.
    for (const std::string& file : ModelNames::getRequiredFiles(repo, variant)) {
        names.push_back(file);
    }
    return names;
}

}  // namespace

std::filesystem::path DownloadUtils::defaultModelsDirectory() {
    std::filesystem::path data;
    // XDG_DATA_HOME is used only when it holds an absolute path. Otherwise a non-empty HOME gives
    // ~/.local/share. With neither, the system temp directory is used.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        data = std::filesystem::temp_directory_path();
    }
    return data / "Tessaro" / "Models";
}

std::string DownloadUtils::hostSummary() {
    utsname name{};
    const std::string release = uname(&name) == 0 ? name.release : "unknown";
    // Online and configured processor counts come from sysconf; physical memory is pages times
    // page size, carried as double before formatting.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long all = sysconf(_SC_NPROCESSORS_CONF);
    const double memory =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    return "Linux " + release + ", arch=" + buildArchitecture() + ", chip=" + processorBrand() +
           ", cores=" + std::to_string(online) + "/" + std::to_string(all) +
           ", mem=" + formatMemory(memory);
}

modelruntime::ModelConfiguration DownloadUtils::configurationFor(
    modelruntime::ComputeUnits computeUnits) {
    modelruntime::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

DownloadResult<LoadedModels> DownloadUtils::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& modelsRoot,
    modelruntime::ComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progress, std::stop_token stop) {
    // Builds a configuration from the compute units alone and delegates to the overload that takes
    // a full configuration.
    return loadModels(repo, modelNames, modelsRoot, configurationFor(computeUnits), variant,
                      progress, stop);
}

DownloadResult<LoadedModels> DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& modelsRoot,
    modelruntime::ComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progress, std::stop_token stop) {
    return loadModelsOnce(repo, modelNames, modelsRoot, configurationFor(computeUnits), variant,
                          progress, stop);
}

DownloadResult<LoadedModels> DownloadUtils::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& modelsRoot,
    const modelruntime::ModelConfiguration& configuration,
    const std::optional<std::string>& variant, const ProgressHandler& progress,
    std::stop_token stop) {
    // The once_flag is static, so the host line is logged once per process, however many loads run
    // or on which threads.
    static std::once_flag hostLogged;
    std::call_once(hostLogged, [] { logger().info("Host environment: " + hostSummary()); });

    auto first =
        loadModelsOnce(repo, modelNames, modelsRoot, configuration, variant, progress, stop);
    // A load stopped on purpose (the user switched models) is not a damaged cache: deleting
    // the folder then would throw away everything fetched so far.
    if (first || stop.stop_requested()) {
        return first;
    }
    logger().warning("First load failed: " + first.error().description());
    logger().info("Deleting cache and re-downloading…");
    const std::filesystem::path folder = modelsRoot / repoFolderName(repo);
    std::error_code error;
    // Whether the folder was there is recorded before removal, so the success line appears only
    // when something was actually deleted. symlink_status looks at a link itself rather than its
    // target.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(folder, error));
    // Any error is only logged; the second attempt runs anyway and may overwrite what is left.
    std::filesystem::remove_all(folder, error);
    if (!error && existed) {
        logger().info("Successfully deleted corrupted cache at " + folder.string());
    } else if (error) {
        logger().warning("Failed to delete cache: " + error.message());
        logger().info("Will attempt to overwrite during re-download");
    }
    // The retry's result, success or error, is returned as it is; there is no third attempt.
    return loadModelsOnce(repo, modelNames, modelsRoot, configuration, variant, progress, stop);
}

DownloadResult<LoadedModels> DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& modelsRoot,
    const modelruntime::ModelConfiguration& configuration,
    const std::optional<std::string>& variant, const ProgressHandler& progress,
    std::stop_token stop) {
    std::error_code error;
    // create_directories reports no error when the root already exists, so only a real failure
    // stops the load here.
    std::filesystem::create_directories(modelsRoot, error);
    if (error) {
        return fileError(DownloadError::fileWriteFailed,
                         "Cannot create directory " + modelsRoot.string() + ": " + error.message(),
                         modelsRoot);
    }
    const std::filesystem::path folder = modelsRoot / repoFolderName(repo);
    bool complete = true;
    for (const std::string& name : requiredEntries(repo, variant)) {
        // The && skips further checks once one entry is missing. An entry that cannot be checked
        // counts as missing, because exists with an error code then returns false, and that
        // triggers a download.
        complete = complete && std::filesystem::exists(folder / name, error);
    }
    if (!complete) {
        logger().info("Models not found in cache at " + folder.string());
        if (auto fetched = downloadRepo(repo, modelsRoot, variant, progress, stop); !fetched) {
            return fetched.error();
        }
    } else {
        logger().info("Found " + repoFolderName(repo) + " locally, no download needed");
        // A cached set jumps straight to the halfway mark, with a downloading phase of 0 of 0
        // files.
        report(progress, 0.5, DownloadPhase::downloading(0, 0));
    }

    // Computed on the first call only and reused for every later model's log line.
    static const std::string host = hostSummary();
    LoadedModels models;
    const std::size_t count = modelNames.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = modelNames[i];
        const std::filesystem::path path = folder / name;
        // Only the names asked for are opened, and each must be a regular file; a missing or
        // non-file path ends the load at once, and models opened before it are dropped.
        if (!std::filesystem::exists(path, error)) {
            return fileError(DownloadError::fileNoSuchFile, "Model file not found: " + name, path);
        }
        if (!std::filesystem::is_regular_file(path, error)) {
            return fileError(DownloadError::fileReadCorruptFile,
                             "Model path is not a file: " + name, path);
        }
        // Opening file i of n reports 0.5 + 0.5 × i / n. With three models that is 0.5, 0.667 and
        // 0.833, then 1.0 after the loop.
        report(progress, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count),
               DownloadPhase::compiling(name));
        const auto started = std::chrono::steady_clock::now();
        auto model = modelruntime::Model::load(path, configuration);
        if (!model) {
            return DownloadError::modelRuntime(model.error().description());
        }
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.2f", elapsedMs);
        logger().info("Compiled model " + name + " in " + milliseconds + " ms :: " + host);
        // Keyed by name, so a name listed twice is opened twice and the later model replaces the
        // first.
        models[name] = std::move(model).value();
    }
    report(progress, 1.0, DownloadPhase::compiling(""));
    return models;
}

DownloadResult<void> DownloadUtils::downloadRepo(Repo repo, const std::filesystem::path& modelsRoot,
                                                 const std::optional<std::string>& variant,
                                                 const ProgressHandler& progress,
                                                 std::stop_token stop) {
    const std::string folderName = repoFolderName(repo);
    logger().info("Downloading " + folderName + " from the model hub at " +
                  ModelRegistry::baseURL() + "...");
    const std::filesystem::path folder = modelsRoot / folderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fileError(DownloadError::fileWriteFailed,
                         "Cannot create directory " + folder.string() + ": " + error.message(),
                         folder);
    }

    // The required files by their exact names (the listing also keeps every top-level
    // ".json" and ".txt"); the other precision's models are never fetched.
    const std::vector<std::string> patterns = requiredEntries(repo, variant);
    report(progress, 0.0, DownloadPhase::listing());

    HubClient client;
    // The listing is limited to the required entries' prefixes and honours the stop token, so a
    // stop can end the fetch before any byte is written.
    auto listed = client.list(repoId(repo), ListingFilter::prefixes(patterns), stop);
    if (!listed) {
        return listed.error();
    }
    const std::vector<ListingEntry>& entries = *listed;
    const int fileCount = static_cast<int>(entries.size());
    logger().info("Found " + std::to_string(fileCount) + " files to download");
    // Free space is checked against the set's missing figure rather than its total; an error from
    // that check ends the download before any file is fetched.
    const SetBytes set = measureSet(folder, entries);
    const std::int64_t totalBytes = set.total;
    // Better said now than after hundreds of megabytes.
    if (auto full = checkFreeSpace(folder, set.missing)) {
        logger().error(full->description());
        return *full;
    }

    ProgressMeter meter(totalBytes);
    // Captures the meter and fileCount by reference; every report, including those during a file's
    // transfer, goes through the meter so speed and time left stay continuous across files.
    const auto reportBytes = [&](double fraction, std::int64_t bytes, int completed) {
        if (!progress) {
            return;
        }
        const SetProgress set = meter.update(bytes);
        DownloadProgress report{fraction, DownloadPhase::downloading(completed, fileCount)};
        report.doneBytes = set.doneBytes;
        report.totalBytes = set.totalBytes;
        report.bytesPerSecond = set.bytesPerSecond;
        report.secondsLeft = set.secondsLeft;
        progress(report);
    };
    std::int64_t doneBytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        const ListingEntry& entry = entries[static_cast<std::size_t>(i)];
        // A negative listed size counts as zero toward the byte totals.
        const std::int64_t size = std::max<std::int64_t>(entry.size, 0);
        auto destination = destinationInside(folder, entry.path);
        if (!destination) {
            logger().warning("Refusing listed path " + entry.path);
            return destination.error();
        }
        // Files already in place still add their size, so later fractions count them as done even
        // though no report is sent for them.
        if (alreadyInPlace(*destination, entry)) {
            doneBytes += size;
            continue;
        }
        if (auto made = ensureDirectoryInside(folder, destination->parent_path()); !made) {
            return made.error();
        }
        // Empty files are created directly with no fetch; the continue also skips the byte report
        // and the every-ten-files log line.
        if (entry.size == 0) {
            std::ofstream empty(*destination, std::ios::binary);
            if (!empty) {
                return fileError(DownloadError::fileWriteFailed,
                                 "Cannot create " + destination->string(), *destination);
            }
            continue;
        }
        HubClient::ByteProgress byteProgress;
        // Set up only with a handler and a positive total, which keeps the division in the lambda
        // away from zero. The lambda captures i by reference, so it reports the index of the file
        // being fetched.
        if (progress && totalBytes >= 1) {
            byteProgress = [&](std::int64_t written, std::int64_t) {
                // Clamped to the total and to 0.5, so a transfer that writes more than listed
                // cannot push the fraction into the opening half.
                const std::int64_t bytes = std::min(totalBytes, doneBytes + written);
                const double fraction = std::min(
                    0.5, static_cast<double>(bytes) * 0.5 / static_cast<double>(totalBytes));
                reportBytes(fraction, bytes, i);
            };
        }
        // Passes the listed size and sha256 along with the destination.
        if (auto fetched = client.fetchFile(repoId(repo), entry.path, *destination, byteProgress,
                                            stop, {entry.size, entry.sha256});
            !fetched) {
            return fetched.error();
        }
        doneBytes += size;
        if ((i + 1) % 10 == 0 || i + 1 == fileCount) {
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(fileCount) +
                          " files");
        }
        const double fraction =
            totalBytes < 1 ? (i + 1) * 0.5 / fileCount
                           : static_cast<double>(doneBytes) * 0.5 / static_cast<double>(totalBytes);
        reportBytes(fraction, doneBytes, i + 1);
    }

    // Checked again after the loop; the first required entry still missing is returned as
    // modelNotFound.
    for (const std::string& name : requiredEntries(repo, variant)) {
        if (!std::filesystem::exists(folder / name, error)) {
            return DownloadError::modelNotFound(name);
        }
    }
    logger().info("Downloaded all required models for " + folderName);
    return {};
}

}  // namespace tessaro
