// The one result type at every seam that can fail: platform calls, archive
// readers, the journal and the rename engine all give back a Status, so a
// caller never has to remember whether 0 or 1 meant success at that seam.
#pragma once

namespace platform {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;  // success
  // An error number: the platform's own numbering (see platform.h), or one
  // of a layer's named kErr constants. 0 stays success.
  static constexpr Status from_code(int code) { return Status(code); }

  constexpr bool ok() const { return code_ == 0; }
  constexpr int code() const { return code_; }
  constexpr bool is(int code) const { return code_ == code; }

  // Dropping a result on purpose says so at the call.
  constexpr void ignore() const {}

 private:
  explicit constexpr Status(int code) : code_(code) {}
  int code_ = 0;
};

// A value, or the reason there is none.
template <class T>
struct [[nodiscard]] Result {
  Status status;
  T value{};
  constexpr bool ok() const { return status.ok(); }
};

}  // namespace platform
