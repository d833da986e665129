// Memory for the shim, which has no C++ run-time to lean on.
#pragma once

#include <cstddef>
#include <cstdlib>

// Memory for count elements, or ends this process as a start that failed,
// with its line (beside the other lines, in notice_posix.cpp and
// notice_windows.cpp).
void* allocate(size_t count, size_t size);

// Memory from allocate, zeroed, and given back when it goes out of scope.
template <typename T>
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t count) : data_(static_cast<T*>(allocate(count, sizeof(T)))) {}
  Buffer(Buffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  ~Buffer() { std::free(data_); }
  T* get() const { return data_; }

 private:
  T* data_ = nullptr;
};
