#pragma once

// The model-hub repositories of the Parakeet engine and the files that make up a set.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

enum class Repo { parakeetV2, parakeetV3 };

// "parakeet-tdt-0.6b-v3-coreml"
std::string repoName(Repo repo);
// "Ruskade/" + name
std::string repoId(Repo repo);
// The local folder: the name without "-coreml", e.g. "parakeet-tdt-0.6b-v3".
std::string repoFolderName(Repo repo);

namespace ModelNames::ASR {

inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";

}  // namespace ModelNames::ASR

namespace ModelNames {

// The model directories a complete set of `repo` holds; for parakeetV3 the encoder
// follows `variant` ("int4" picks the 4-bit encoder, anything else the 8-bit one).
std::vector<std::string> getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);
// The top-level files a set needs besides its models: the vocabulary.
std::vector<std::string> getRequiredFiles(Repo repo);

}  // namespace ModelNames

}  // namespace tessaro
