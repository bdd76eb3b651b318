#pragma once

// The model-hub repositories of the Parakeet engine and the files that make up a set: the
// public ONNX export (preprocessor, encoder, one decoder-joint step, vocabulary, config).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

enum class Repo { parakeetV2, parakeetV3 };

// "parakeet-tdt-0.6b-v3-onnx"
std::string repoName(Repo repo);
// "istupakov/" + name
std::string repoId(Repo repo);
// The local folder: the name without "-onnx", e.g. "parakeet-tdt-0.6b-v3".
std::string repoFolderName(Repo repo);

namespace ModelNames::ASR {

inline constexpr std::string_view preprocessorFile = "nemo128.onnx";
inline constexpr std::string_view encoderInt8File = "encoder-model.int8.onnx";
// The fp32 encoder keeps its weights in a data file beside it (the graph alone would pass
// the 2 GB limit of one ONNX file).
inline constexpr std::string_view encoderFp32File = "encoder-model.onnx";
inline constexpr std::string_view encoderFp32DataFile = "encoder-model.onnx.data";
inline constexpr std::string_view decoderJointInt8File = "decoder_joint-model.int8.onnx";
inline constexpr std::string_view decoderJointFp32File = "decoder_joint-model.onnx";
inline constexpr std::string_view vocabularyFile = "vocab.txt";
inline constexpr std::string_view configFile = "config.json";

}  // namespace ModelNames::ASR

namespace ModelNames {

// The model files a complete set of `repo` holds, in the order they are opened
// (preprocessor, encoder, decoder-joint): "int8" (or no variant) picks the 8-bit encoder and
// decoder-joint, "fp32" the full-precision ones.
std::vector<std::string> getRequiredModelNames(Repo repo,
                                               const std::optional<std::string>& variant);
// The other files a set needs: the encoder's weights for fp32, the vocabulary and the config.
std::vector<std::string> getRequiredFiles(Repo repo, const std::optional<std::string>& variant);

}  // namespace ModelNames

}  // namespace tessaro
