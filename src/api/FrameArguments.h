#pragma once
// The frame's argument conversion: a method's input arguments in their declared order from the
// path segments, then from the request's body, then nulls.
//
// A segment "null" (exactly so) and a JSON null pass a null: 0 for an Integer, "" for a string.
// A string takes the segment's text; an Integer takes "true" as 1, "false" as 0 (in any letter
// case), else the text read as a decimal within the 32-bit range. A POST or PUT body is one JSON
// value read after the segments run out: an object whose only member "_parameters" is an array
// spreads it over the remaining arguments, any other value fills the next one.
//
// Thread-safety: pure functions.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/MethodCatalogue.h"
#include "platform/HttpMessage.h"

namespace frame {

// A request the frame refuses with its message (status 500, the "error" member).
class TFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments of aKinds from aSegments (the raw segments after the method name) and the body.
// Throws TFrameError: more segments than arguments (naming the class and the method), a
// value that is no Integer, a body that is no JSON value or is nested too deep. With aBody (the
// request's body, the caller's to give away) the body is taken: a string argument is made of it in
// place or moved out of its reading, and what is left of it freed; else it is read from a copy.
std::vector<TArgValue> ConvertArguments(const std::vector<TArgKind>& aKinds,
                                        std::string_view aClass, std::string_view aMethod,
                                        const std::vector<std::string_view>& aSegments,
                                        const platform::http::Request& aRequest,
                                        std::string* aBody = nullptr);

}  // namespace frame
