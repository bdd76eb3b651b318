#pragma once

// Multi-dimensional arrays of numbers, the currency of every model call.
//
// A MultiArray is a handle: copies share the same elements (and shape), the way the
// engines pass one state array to a model as input and get it back written in place as an
// output. clone() makes an independent copy. Shape and strides are fixed at creation;
// the elements are always writable through any handle. Strides are in elements.
//
// Memory made by create() is 64-byte aligned and lives as long as some handle does.
// wrap() puts an array over memory the caller owns; the caller keeps it alive (or hands a
// deallocator that the last handle calls).
//
// Handles may be copied and dropped on any thread; the elements themselves are not
// guarded: two threads must not write the same array at once.

#include "ModelRuntime/RuntimeError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modelruntime {

// int64 and boolean (one byte, 0 or 1) serve the token ids and branch flags that exported
// decoders take.
enum class ElementType { float32, float16, int32, float64, int64, boolean };

// 4, 2, 4, 8, 8 and 1 bytes.
std::size_t elementSize(ElementType type);
// "float32", "float16", "int32", "double", "int64", "bool".
std::string_view elementTypeName(ElementType type);

// "[1, 640, 1]": a shape (or strides) as error messages write it.
std::string shapeText(const std::vector<std::int64_t>& shape);

// IEEE 754 half precision, as float16 arrays store it (round to nearest even).
float halfToFloat(std::uint16_t bits);
std::uint16_t floatToHalf(float value);

class MultiArray {
public:
    using Shape = std::vector<std::int64_t>;
    using Deallocator = std::function<void(void* data)>;

    // Holds nothing (isNull()); what an absent optional array looks like.
    MultiArray() = default;

    // Zero-filled row-major array. Fails on a negative dimension, a size that does not
    // fit memory, or a failed allocation.
    static RuntimeResult<MultiArray> create(Shape shape, ElementType type);
    // Aligned array with the caller's strides (each >= 0, one per axis). The block holds
    // every element the strides reach, and at least strides[0] * shape[0] elements,
    // rounded up to a multiple of 64 bytes.
    static RuntimeResult<MultiArray> create(Shape shape, ElementType type, Shape strides,
                                            bool zeroFill = true);
    // An array over `data`, which must span every element the shape and strides reach.
    static RuntimeResult<MultiArray> wrap(void* data, Shape shape, ElementType type, Shape strides,
                                          Deallocator deallocator = {});
    // Row-major strides of a shape: {6, 3, 1} for {2, 2, 3}.
    static Shape contiguousStrides(const Shape& shape);

    bool isNull() const { return !storage_; }
    ElementType elementType() const;
    const Shape& shape() const;
    const Shape& strides() const;
    // Number of elements of the shape.
    std::int64_t count() const;
    // Whether the elements lie in row-major order without gaps; strides of axes of
    // length 1 do not matter.
    bool isContiguous() const;
    // Bytes from data() to one past the farthest element.
    std::size_t byteSpan() const;

    void* data() const;
    template <class T>
    T* dataAs() const {
        return static_cast<T*>(data());
    }

    // Offset in elements of the element at `index` (one entry per axis); -1 when the index
    // has the wrong rank or lies outside the shape.
    std::int64_t offsetOf(std::span<const std::int64_t> index) const;
    std::int64_t offsetOf(std::initializer_list<std::int64_t> index) const {
        return offsetOf(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    // Offset of the element at a row-major position 0 <= linear < count().
    std::int64_t offsetOfLinear(std::int64_t linear) const;

    // Element values converted to and from double, whatever the element type. The index
    // must be inside the shape (checked by assertion only; these sit in inner loops).
    double value(std::initializer_list<std::int64_t> index) const;
    void setValue(std::initializer_list<std::int64_t> index, double value) const;
    double valueAt(std::int64_t linear) const;
    void setValueAt(std::int64_t linear, double value) const;
    void fill(double value) const;

    // Copies every element into `destination`, which must have the same shape and
    // element type; both sides' strides are honoured.
    RuntimeResult<void> copyInto(const MultiArray& destination) const;
    // An independent row-major copy.
    RuntimeResult<MultiArray> clone() const;
    // Whether the elements of the two arrays occupy overlapping memory.
    bool overlaps(const MultiArray& other) const;

private:
    struct Storage;
    explicit MultiArray(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
    double readOffset(std::int64_t offset) const;
    void writeOffset(std::int64_t offset, double value) const;

    std::shared_ptr<Storage> storage_;
};

}  // namespace modelruntime
