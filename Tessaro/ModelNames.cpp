#include "Tessaro/ModelNames.h"

namespace tessaro {

std::string repoName(Repo repo) {
    switch (repo) {
        case Repo::parakeetV2:
            return "parakeet-tdt-0.6b-v2-coreml";
        case Repo::parakeetV3:
            return "parakeet-tdt-0.6b-v3-coreml";
    }
    return {};
}

std::string repoId(Repo repo) { return "Ruskade/" + repoName(repo); }

std::string repoFolderName(Repo repo) {
    std::string name = repoName(repo);
    const std::string suffix = "-coreml";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    return name;
}

namespace ModelNames {

std::vector<std::string> getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    using namespace ASR;
    if (repo == Repo::parakeetV3) {
        const bool int4 = variant && *variant == "int4";
        return {std::string(preprocessorFile), std::string(int4 ? encoderInt4File : encoderFile),
                std::string(decoderFile), std::string(jointV3File)};
    }
    return {std::string(preprocessorFile), std::string(encoderFile), std::string(decoderFile),
            std::string(jointFile)};
}

std::vector<std::string> getRequiredFiles(Repo) { return {std::string(ASR::vocabularyFile)}; }

}  // namespace ModelNames

}  // namespace tessaro
