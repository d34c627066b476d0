/*
 * Builds the links of an error chain as immutable shared values: a plain text, or a context put
 * before the text of the error it wraps.
 */
#include "utils/error/error.h"

namespace marlo {
namespace {

class TextError : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError : public ErrorValue {
 public:
  // inner must not be null. text_ is declared before inner_, so inner is read before it is moved
  // away.
  WrappedError(std::string context, Error inner)
      : text_(std::move(context) + ": " + inner->Text()), inner_(std::move(inner)) {}
  std::string Text() const override { return text_; }
  Error Unwrap() const override { return inner_; }

 private:
  std::string text_;
  Error inner_;
};

}  // namespace

Error NewError(std::string text) { return std::make_shared<TextError>(std::move(text)); }

Error WrapError(std::string context, Error inner) {
  return std::make_shared<WrappedError>(std::move(context), std::move(inner));
}

}  // namespace marlo
