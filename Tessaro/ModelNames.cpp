/*
 * Maps each Repo value to its hub name, its hub id and the local folder name. It also picks a
 * set's file names by precision variant. Only the exact variant "fp32" selects full precision;
 * anything else, including no variant, selects the 8-bit files.
 */
#include "Tessaro/ModelNames.h"

namespace tessaro {

std::string repoName(Repo repo) {
    switch (repo) {
        case Repo::parakeetV2:
            return "parakeet-tdt-0.6b-v2-onnx";
        case Repo::parakeetV3:
            return "parakeet-tdt-0.6b-v3-onnx";
    }
    return {};
}

std::string repoId(Repo repo) {
    return "istupakov/" + repoName(repo);
}

// Drops a trailing "-onnx" when present: "parakeet-tdt-0.6b-v2-onnx" becomes
// "parakeet-tdt-0.6b-v2"; names without it pass through unchanged.
std::string repoFolderName(Repo repo) {
    std::string name = repoName(repo);
    const std::string suffix = "-onnx";
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    return name;
}

namespace ModelNames {

namespace {
bool fullPrecision(const std::optional<std::string>& variant) {
    // Case-sensitive and exact, so "FP32" or "int8" both give the 8-bit set.
    return variant && *variant == "fp32";
}
}  // namespace

std::vector<std::string> getRequiredModelNames(Repo, const std::optional<std::string>& variant) {
    using namespace ASR;
    const bool fp32 = fullPrecision(variant);
    return {std::string(preprocessorFile), std::string(fp32 ? encoderFp32File : encoderInt8File),
            std::string(fp32 ? decoderJointFp32File : decoderJointInt8File)};
}

std::vector<std::string> getRequiredFiles(Repo, const std::optional<std::string>& variant) {
    std::vector<std::string> files;
    // The data file comes first, before the vocabulary and config, and only for the fp32 variant.
    if (fullPrecision(variant)) {
        files.emplace_back(ASR::encoderFp32DataFile);
    }
    files.emplace_back(ASR::vocabularyFile);
    files.emplace_back(ASR::configFile);
    return files;
}

}  // namespace ModelNames

}  // namespace tessaro
