/*
 * Implements the MultiArray handle declared in the header: a shared Storage block records the data
 * pointer, element type, shape, strides, element count and a contiguity flag, and frees its memory
 * through the deallocator when the last handle drops it. create() validates the layout, allocates
 * an aligned block and passes it to wrap(), which validates again, works out contiguity and builds
 * the Storage. Element access turns an index or row-major position into an element offset and
 * converts through double. copyInto, clone and overlaps build on those offsets and on byteSpan().
 */
#include "ModelRuntime/MultiArray.h"

#include <onnxruntime_float16.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace modelruntime {
namespace {

// Block sizes are rounded up to this, and std::aligned_alloc needs the size to be a multiple of
// it.
constexpr std::size_t kAlignment = 64;
// Far above any model of ours, and low enough that byte counts never overflow.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 40;

// Relies on the ONNX Runtime half-precision helper for the bit conversions; only the raw 16-bit
// value is set or read here.
struct Half : onnxruntime_float16::Float16Impl<Half> {
    static Half fromBits(std::uint16_t bits) {
        Half h;
        h.val = bits;
        return h;
    }
    float toFloat() const noexcept { return ToFloatImpl(); }
    static std::uint16_t bitsOf(float value) noexcept { return ToUint16Impl(value); }
};

RuntimeError invalid(std::string message) {
    return {RuntimeError::Code::invalidArgument, std::move(message)};
}

// Number of elements, or -1 when a dimension is negative or the total is absurd.
std::int64_t elementCount(const MultiArray::Shape& shape) {
    // Example: {2, 3, 4} gives 24. A zero dimension makes the count 0, and every later check
    // passes because 0 never exceeds the limit.
    std::int64_t count = 1;
    for (std::int64_t dim : shape) {
        if (dim < 0) {
            return -1;
        }
        // Dividing the limit before multiplying means count * dim is never computed when it would
        // pass 2^40, so the product cannot overflow.
        if (dim != 0 && count > kMaxElements / dim) {
            return -1;
        }
        count *= dim;
    }
    return count;
}

// Elements from the first to one past the farthest, 0 for an empty shape.
std::int64_t elementSpan(const MultiArray::Shape& shape, const MultiArray::Shape& strides) {
    // Example: shape {2, 3} with strides {4, 1} gives (1 * 4) + (2 * 1) + 1 = 7 elements. A rank-0
    // shape skips the loop and returns 1.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) {
            return 0;
        }
        last += (shape[i] - 1) * strides[i];
    }
    return last + 1;
}

RuntimeResult<void> checkLayout(const MultiArray::Shape& shape, const MultiArray::Shape& strides) {
    if (elementCount(shape) < 0) {
        return invalid("Invalid array shape " + shapeText(shape));
    }
    if (strides.size() != shape.size()) {
        return invalid("Strides " + shapeText(strides) + " do not match shape " + shapeText(shape));
    }
    for (std::size_t i = 0; i < strides.size(); ++i) {
        // Bounding each stride by the limit over its axis length keeps every (shape[i] - 1) *
        // strides[i] term, and their sum in elementSpan, far from overflow.
        if (strides[i] < 0 || (shape[i] > 1 && strides[i] > kMaxElements / shape[i])) {
            return invalid("Invalid array strides " + shapeText(strides));
        }
    }
    if (elementSpan(shape, strides) > kMaxElements) {
        return invalid("Array strides " + shapeText(strides) + " reach too far");
    }
    return {};
}

}  // namespace

// Shared by every copy of a handle. The destructor runs once, when the last handle goes, and calls
// the deallocator only if one was given.
struct MultiArray::Storage {
    void* data = nullptr;
    ElementType type = ElementType::float32;
    Shape shape;
    Shape strides;
    std::int64_t count = 0;
    bool contiguous = true;
    Deallocator deallocator;

    ~Storage() {
        if (deallocator) {
            deallocator(data);
        }
    }
};

std::size_t elementSize(ElementType type) {
    switch (type) {
        case ElementType::float16:
            return 2;
        case ElementType::float64:
        case ElementType::int64:
            return 8;
        case ElementType::boolean:
            return 1;
        case ElementType::float32:
        case ElementType::int32:
            return 4;
    }
    // Reached only for a value outside the enumerators.
    return 4;
}

std::string_view elementTypeName(ElementType type) {
    switch (type) {
        case ElementType::float32:
            return "float32";
        case ElementType::float16:
            return "float16";
        case ElementType::int32:
            return "int32";
        case ElementType::float64:
            return "double";
        case ElementType::int64:
            return "int64";
        case ElementType::boolean:
            return "bool";
    }
    return "float32";
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

float halfToFloat(std::uint16_t bits) {
    return Half::fromBits(bits).toFloat();
}

std::uint16_t floatToHalf(float value) {
    return Half::bitsOf(value);
}

MultiArray::Shape MultiArray::contiguousStrides(const Shape& shape) {
    // A zero-length axis counts as 1, so later strides stay positive: {2, 0, 3} gives {3, 3, 1}.
    Shape strides(shape.size(), 1);
    std::int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= std::max<std::int64_t>(shape[i], 1);
    }
    return strides;
}

RuntimeResult<MultiArray> MultiArray::create(Shape shape, ElementType type) {
    Shape strides = contiguousStrides(shape);
    return create(std::move(shape), type, std::move(strides), true);
}

RuntimeResult<MultiArray> MultiArray::create(Shape shape, ElementType type, Shape strides,
                                             bool zeroFill) {
    if (auto checked = checkLayout(shape, strides); !checked) {
        return checked.error();
    }
    std::int64_t elements = elementSpan(shape, strides);
    if (!shape.empty()) {
        // The block also covers strides[0] * shape[0]. Example: shape {2, 3} with strides {4, 1}
        // spans 7 elements, but 8 are allocated, so the padding after the last row exists too.
        elements = std::max(elements, strides[0] * shape[0]);
    }
    std::size_t bytes = static_cast<std::size_t>(elements) * elementSize(type);
    // Example: 8 float32 elements make 32 bytes, rounded up to 64. An empty array still gets 64
    // bytes, so data() is never null for created arrays.
    bytes = std::max(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
    void* memory = std::aligned_alloc(kAlignment, bytes);
    if (!memory) {
        return RuntimeError{
            RuntimeError::Code::allocationFailed,
            "Could not allocate " + std::to_string(bytes) + " bytes for array " + shapeText(shape)};
    }
    if (zeroFill) {
        std::memset(memory, 0, bytes);
    }
    auto wrapped =
        wrap(memory, std::move(shape), type, std::move(strides), [](void* p) { std::free(p); });
    // wrap() repeats the checks that already passed; if it fails anyway, the block is freed here
    // because no Storage took ownership of the deallocator.
    if (!wrapped) {
        std::free(memory);
    }
    return wrapped;
}

RuntimeResult<MultiArray> MultiArray::wrap(void* data, Shape shape, ElementType type, Shape strides,
                                           Deallocator deallocator) {
    if (auto checked = checkLayout(shape, strides); !checked) {
        return checked.error();
    }
    const std::int64_t count = elementCount(shape);
    if (!data && count > 0) {
        return invalid("An array over no memory");
    }
    auto storage = std::make_shared<Storage>();
    storage->data = data;
    storage->type = type;
    storage->count = count;
    storage->contiguous = true;
    std::int64_t expected = 1;
    // Works from the innermost axis out, with `expected` as the product of the later lengths.
    // Example: shape {2, 1, 3} with strides {3, 99, 1} is contiguous, because the length-1 axis is
    // skipped.
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] != 1 && strides[i] != expected) {
            storage->contiguous = false;
        }
        expected *= shape[i];
    }
    storage->shape = std::move(shape);
    storage->strides = std::move(strides);
    storage->deallocator = std::move(deallocator);
    return MultiArray(std::move(storage));
}

ElementType MultiArray::elementType() const {
    return storage_ ? storage_->type : ElementType::float32;
}

const MultiArray::Shape& MultiArray::shape() const {
    // A null handle returns a static empty vector, so callers can still hold a reference.
    static const Shape none;
    return storage_ ? storage_->shape : none;
}

const MultiArray::Shape& MultiArray::strides() const {
    static const Shape none;
    return storage_ ? storage_->strides : none;
}

std::int64_t MultiArray::count() const {
    return storage_ ? storage_->count : 0;
}

bool MultiArray::isContiguous() const {
    return !storage_ || storage_->contiguous;
}

std::size_t MultiArray::byteSpan() const {
    if (!storage_) {
        return 0;
    }
    // A rank-0 array spans one element; an array with a zero-length axis spans none.
    return static_cast<std::size_t>(elementSpan(storage_->shape, storage_->strides)) *
           elementSize(storage_->type);
}

void* MultiArray::data() const {
    return storage_ ? storage_->data : nullptr;
}

std::int64_t MultiArray::offsetOf(std::span<const std::int64_t> index) const {
    if (!storage_ || index.size() != storage_->shape.size()) {
        return -1;
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= storage_->shape[i]) {
            return -1;
        }
        offset += index[i] * storage_->strides[i];
    }
    return offset;
}

std::int64_t MultiArray::offsetOfLinear(std::int64_t linear) const {
    if (!storage_ || linear < 0 || linear >= storage_->count) {
        return -1;
    }
    // Contiguous means offsets equal row-major positions, so no decomposition is needed.
    if (storage_->contiguous) {
        return linear;
    }
    std::int64_t offset = 0;
    // Peels indices from the innermost axis out. Example: shape {2, 3} with strides {4, 1} and
    // linear 4: (4 % 3) * 1 = 1, then (1 % 2) * 4 = 4, so the offset is 5. dim is never 0 here,
    // because count > 0 rules out zero-length axes.
    for (std::size_t i = storage_->shape.size(); i-- > 0;) {
        const std::int64_t dim = storage_->shape[i];
        offset += (linear % dim) * storage_->strides[i];
        linear /= dim;
    }
    return offset;
}

double MultiArray::readOffset(std::int64_t offset) const {
    assert(storage_ && offset >= 0);
    switch (storage_->type) {
        case ElementType::float32:
            return static_cast<const float*>(storage_->data)[offset];
        case ElementType::float16:
            return halfToFloat(static_cast<const std::uint16_t*>(storage_->data)[offset]);
        case ElementType::int32:
            return static_cast<const std::int32_t*>(storage_->data)[offset];
        case ElementType::float64:
            return static_cast<const double*>(storage_->data)[offset];
        case ElementType::int64:
            // Values beyond 2^53 in magnitude lose precision in the double.
            return static_cast<double>(static_cast<const std::int64_t*>(storage_->data)[offset]);
        case ElementType::boolean:
            // Any nonzero byte reads as 1.
            return static_cast<const std::uint8_t*>(storage_->data)[offset] != 0 ? 1 : 0;
    }
    return 0;
}

void MultiArray::writeOffset(std::int64_t offset, double value) const {
    assert(storage_ && offset >= 0);
    switch (storage_->type) {
        case ElementType::float32:
            static_cast<float*>(storage_->data)[offset] = static_cast<float>(value);
            break;
        case ElementType::float16:
            static_cast<std::uint16_t*>(storage_->data)[offset] =
                floatToHalf(static_cast<float>(value));
            break;
        case ElementType::int32:
            static_cast<std::int32_t*>(storage_->data)[offset] = static_cast<std::int32_t>(value);
            break;
        case ElementType::float64:
            static_cast<double*>(storage_->data)[offset] = value;
            break;
        case ElementType::int64:
            static_cast<std::int64_t*>(storage_->data)[offset] = static_cast<std::int64_t>(value);
            break;
        case ElementType::boolean:
            // Stores only 0 or 1.
            static_cast<std::uint8_t*>(storage_->data)[offset] = value != 0 ? 1 : 0;
            break;
    }
}

double MultiArray::value(std::initializer_list<std::int64_t> index) const {
    return readOffset(offsetOf(index));
}

void MultiArray::setValue(std::initializer_list<std::int64_t> index, double value) const {
    writeOffset(offsetOf(index), value);
}

double MultiArray::valueAt(std::int64_t linear) const {
    return readOffset(offsetOfLinear(linear));
}

void MultiArray::setValueAt(std::int64_t linear, double value) const {
    writeOffset(offsetOfLinear(linear), value);
}

void MultiArray::fill(double value) const {
    // Goes through offsetOfLinear so strided arrays get only their shape's elements written, not
    // the gaps between rows.
    for (std::int64_t i = 0; i < count(); ++i) {
        writeOffset(offsetOfLinear(i), value);
    }
}

RuntimeResult<void> MultiArray::copyInto(const MultiArray& destination) const {
    if (isNull() || destination.isNull()) {
        return invalid("Copy from or into an empty array");
    }
    // Shape and element type must match exactly; strides may differ.
    if (shape() != destination.shape() || elementType() != destination.elementType()) {
        return invalid("Cannot copy a " + std::string(elementTypeName(elementType())) + " " +
                       shapeText(shape()) + " array into a " +
                       std::string(elementTypeName(destination.elementType())) + " " +
                       shapeText(destination.shape()) + " array");
    }
    const std::size_t size = elementSize(elementType());
    const auto* from = static_cast<const std::byte*>(data());
    auto* to = static_cast<std::byte*>(destination.data());
    if (isContiguous() && destination.isContiguous()) {
        // Both sides are packed row-major, so one block move covers everything; memmove tolerates
        // overlapping source and destination.
        std::memmove(to, from, static_cast<std::size_t>(count()) * size);
        return {};
    }
    // Rows along the innermost axis are copied whole when both sides keep them packed.
    const std::int64_t rank = static_cast<std::int64_t>(shape().size());
    const std::int64_t inner = rank ? shape().back() : 1;
    const bool packedRows = rank && strides().back() == 1 && destination.strides().back() == 1;
    const std::int64_t step = packedRows ? inner : 1;
    // Example: shape {2, 3}, source strides {4, 1}, destination strides {3, 1}: step 3, moving
    // source offset 0 to 0, then 4 to 3. When either innermost stride is not 1, elements are moved
    // one at a time.
    for (std::int64_t i = 0; i < count(); i += step) {
        const std::int64_t source = offsetOfLinear(i);
        const std::int64_t target = destination.offsetOfLinear(i);
        std::memmove(to + target * size, from + source * size,
                     static_cast<std::size_t>(step) * size);
    }
    return {};
}

RuntimeResult<MultiArray> MultiArray::clone() const {
    if (isNull()) {
        // A null source gives a null copy, not an error.
        return MultiArray();
    }
    // Every element is written below, so the block need not be zeroed first.
    auto copy = create(shape(), elementType(), contiguousStrides(shape()), false);
    if (!copy) {
        return copy;
    }
    if (auto copied = copyInto(*copy); !copied) {
        return copied.error();
    }
    return copy;
}

bool MultiArray::overlaps(const MultiArray& other) const {
    if (isNull() || other.isNull() || count() == 0 || other.count() == 0) {
        return false;
    }
    const auto* a = static_cast<const std::byte*>(data());
    const auto* b = static_cast<const std::byte*>(other.data());
    // Compares byte ranges from data() to byteSpan(), not individual elements, so two strided
    // arrays that interleave without sharing an element still count as overlapping.
    return a < b + other.byteSpan() && b < a + byteSpan();
}

}  // namespace modelruntime
