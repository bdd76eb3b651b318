/*
 * Tests MultiArray, the strided n-dimensional buffer used for model inputs, outputs and output
 * backings. create() lays out elements row-major or at caller strides, zero-fills them and puts
 * the data on a 64-byte boundary, while wrap() adopts caller memory with an optional deallocator.
 * Values go in and out as double through a multi-index or a linear index and are converted to the
 * element type on the way. Plain copies share one buffer, clone() makes a separate one, and
 * copyInto() moves values between differing layouts of the same shape and type. Impossible layouts
 * and null memory are refused.
 */
#include "ModelRuntime/MultiArray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using modelruntime::ElementType;
using modelruntime::MultiArray;
using modelruntime::RuntimeError;
using ::testing::ElementsAre;

TEST(MultiArray, CreateIsZeroFilledAlignedAndRowMajor) {
    auto array = MultiArray::create({2, 3, 4}, ElementType::float32);
    ASSERT_TRUE(array.ok()) << array.error().message;
    // Row-major strides are products of the later dimensions: 3 * 4 = 12, then 4, then 1.
    EXPECT_THAT(array->strides(), ElementsAre(12, 4, 1));
    EXPECT_EQ(array->count(), 24);
    EXPECT_TRUE(array->isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->data()) % 64, 0u);
    for (std::int64_t i = 0; i < array->count(); ++i) {
        ASSERT_EQ(array->valueAt(i), 0.0) << "element " << i;
    }
}

// A decoder step padded so that every row starts on a 16-element boundary: the values
// land where the strides say, and the array is not row-major.
TEST(MultiArray, CallerStridesPlaceElements) {
    auto step = MultiArray::create({1, 1024, 1}, ElementType::float32, {16384, 16, 1});
    ASSERT_TRUE(step.ok());
    EXPECT_FALSE(step->isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(step->data()) % 64, 0u);
    // The span ends one past the last element's offset, 1023 * 16, so no padding after the last
    // row is counted: 16369 floats, 65476 bytes.
    EXPECT_EQ(step->byteSpan(), (1023 * 16 + 1) * sizeof(float));
    step->setValue({0, 3, 0}, 2.5);
    EXPECT_EQ(step->dataAs<float>()[48], 2.5f);
    // Linear index 3 is row 3, at memory offset 3 * 16 = 48.
    EXPECT_EQ(step->offsetOfLinear(3), 48);
    // An index past the end of an axis, or an index of the wrong rank, gives -1 instead of an
    // offset.
    EXPECT_EQ(step->offsetOf({0, 1024, 0}), -1);
    EXPECT_EQ(step->offsetOf({0, 3}), -1);
}

// Axes of length one do not break row-major order, whatever their stride.
TEST(MultiArray, UnitAxesIgnoredForContiguity) {
    // Every axis has length one, so the strides {16, 16, 1} play no part.
    auto single = MultiArray::create({1, 1, 1}, ElementType::int32, {16, 16, 1});
    ASSERT_TRUE(single.ok());
    EXPECT_TRUE(single->isContiguous());
    // The length-one middle axis is skipped, and the outer stride 640 equals the row-major value 1
    // * 640.
    auto state = MultiArray::create({2, 1, 640}, ElementType::float32, {640, 640, 1});
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE(state->isContiguous());
}

TEST(MultiArray, ValuesRoundTripEveryElementType) {
    struct Case {
        ElementType type;
        double written;
        double read;
    };
    // 70000 lies beyond 65504, the largest finite half value, so it comes back as infinity.
    const std::vector<Case> cases = {
        {ElementType::float32, 0.1, static_cast<double>(0.1f)},
        {ElementType::float64, 0.1, 0.1},
        {ElementType::int32, -7.0, -7.0},
        // Token ids beyond 32 bits survive; a flag reads back as 0 or 1.
        {ElementType::int64, 5000000000.0, 5000000000.0},
        {ElementType::boolean, 3.0, 1.0},
        // Half precision keeps 11 significant bits: 1/3 becomes 0.333251953125.
        {ElementType::float16, 1.0 / 3.0, 0.333251953125},
        {ElementType::float16, -10000.0, -10000.0},
        {ElementType::float16, 70000.0, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        auto array = MultiArray::create({2, 2}, c.type);
        ASSERT_TRUE(array.ok());
        // Each type writes at {1, 0} and checks that {0, 1} stays zero, so a write landing at the
        // transposed place would show.
        array->setValue({1, 0}, c.written);
        EXPECT_EQ(array->value({1, 0}), c.read) << modelruntime::elementTypeName(c.type);
        EXPECT_EQ(array->value({0, 1}), 0.0);
    }
    // The bit converters are checked directly against IEEE half encodings: 0x3C00 is 1.0 and
    // 0xC000 is -2.0.
    EXPECT_EQ(modelruntime::floatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(modelruntime::halfToFloat(0xC000), -2.0f);
}

TEST(MultiArray, CopiesShareElementsAndCloneDoesNot) {
    auto original = MultiArray::create({3}, ElementType::float32);
    ASSERT_TRUE(original.ok());
    // Copy construction shares the buffer, so a write through alias shows in original while the
    // clone keeps its zero.
    MultiArray alias = *original;
    auto independent = original->clone();
    ASSERT_TRUE(independent.ok());
    alias.setValue({1}, 4.0);
    EXPECT_EQ(original->value({1}), 4.0);
    EXPECT_EQ(independent->value({1}), 0.0);
    EXPECT_TRUE(alias.overlaps(*original));
    EXPECT_FALSE(independent->overlaps(*original));
}

TEST(MultiArray, WrapUsesCallerMemoryAndCallsDeallocatorOnce) {
    std::vector<float> memory(8, 1.0f);
    int released = 0;
    {
        auto wrapped =
            MultiArray::wrap(memory.data(), {2, 2}, ElementType::float32, {4, 1}, [&](void* p) {
                EXPECT_EQ(p, memory.data());
                ++released;
            });
        ASSERT_TRUE(wrapped.ok());
        EXPECT_FALSE(wrapped->isContiguous());
        wrapped->setValue({1, 1}, 9.0);
        EXPECT_EQ(memory[5], 9.0f);
        MultiArray second = *wrapped;
        EXPECT_EQ(released, 0);
    }
    // Both handles, the wrapped array and its copy, have gone out of scope, and the deallocator is
    // expected to have run exactly once.
    EXPECT_EQ(released, 1);
}

TEST(MultiArray, CopyIntoHonoursBothLayouts) {
    auto source = MultiArray::create({2, 3}, ElementType::float32);
    ASSERT_TRUE(source.ok());
    for (int i = 0; i < 6; ++i) {
        source->setValueAt(i, i + 1);
    }
    auto padded = MultiArray::create({2, 3}, ElementType::float32, {16, 1});
    ASSERT_TRUE(padded.ok());
    ASSERT_TRUE(source->copyInto(*padded).ok());
    // Source value 4 is element {1, 0}, at 1 * 16 + 0 = 16 in the padded destination; 6 is {1, 2},
    // at 16 + 2 = 18.
    EXPECT_EQ(padded->dataAs<float>()[16], 4.0f);
    EXPECT_EQ(padded->dataAs<float>()[18], 6.0f);

    // Column-major destination: no packed rows on either side.
    std::vector<float> columns(6);
    // Strides {1, 2} place {r, c} at r + 2c, so rows 1 2 3 and 4 5 6 read out column by column.
    auto transposed = MultiArray::wrap(columns.data(), {2, 3}, ElementType::float32, {1, 2});
    ASSERT_TRUE(transposed.ok());
    ASSERT_TRUE(padded->copyInto(*transposed).ok());
    EXPECT_THAT(columns, ElementsAre(1, 4, 2, 5, 3, 6));

    auto otherType = MultiArray::create({2, 3}, ElementType::int32);
    // The same shape with another element type is refused.
    auto result = source->copyInto(*otherType);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, RuntimeError::Code::invalidArgument);
}

TEST(MultiArray, RefusesImpossibleLayouts) {
    struct Case {
        const char* what;
        MultiArray::Shape shape;
        MultiArray::Shape strides;
    };
    // 2^40 * 2^40 is 2^80 elements, more than a 64-bit count can hold.
    const std::vector<Case> cases = {
        {"negative dimension", {2, -1}, {1, 1}},
        {"strides of another rank", {2, 2}, {1}},
        {"negative stride", {2, 2}, {-2, 1}},
        {"absurd size", {std::int64_t{1} << 40, std::int64_t{1} << 40}, {std::int64_t{1} << 40, 1}},
    };
    for (const Case& c : cases) {
        auto array = MultiArray::create(c.shape, ElementType::float32, c.strides);
        ASSERT_FALSE(array.ok()) << c.what;
        EXPECT_EQ(array.error().code, RuntimeError::Code::invalidArgument) << c.what;
    }
    // Null memory is refused even with a valid shape and strides.
    auto noMemory = MultiArray::wrap(nullptr, {4}, ElementType::float32, {1});
    EXPECT_FALSE(noMemory.ok());
}
