#pragma once

// The real-size stand-in of the public Parakeet export (tools/make_parakeet_standin.py: about
// 0.6 G parameters, 8-bit matrix products, random weights), written into the build tree on
// first use, and what the benchmarks do with it besides recognising: speech-like input of a
// given length and the bare encoder calls on the windows the recogniser would encode.

#include "ModelRuntime/Model.h"
#include "Tessaro/AsrManager.h"

#include <filesystem>
#include <vector>

namespace benchsupport {

// The stand-in set's folder, written (again) when missing or made by an older generator.
// Aborts when it cannot be written.
std::filesystem::path parakeetStandInFolder();

// The stand-in set loaded for the CPU; aborts when it does not load.
tessaro::AsrModels loadParakeetStandIn();

// Speech-like noise: the stand-in's weights are random, so only the length matters.
std::vector<float> speechLikeNoise(int seconds);

// The encoder's inputs for each window the recogniser would encode for `samples` (the whole
// input up to 15 s, else its chunks with their context); empty when the preprocessor fails.
std::vector<modelruntime::FeatureMap> encoderInputsFor(const tessaro::AsrModels& models,
                                                       const std::vector<float>& samples);

// Runs the encoder on each of `encoderInputs`; false when a call fails.
bool encodeAll(const tessaro::AsrModels& models,
               const std::vector<modelruntime::FeatureMap>& encoderInputs);

// The process's peak resident memory so far (VmHWM), in MB.
double peakResidentMegabytes();

}  // namespace benchsupport
