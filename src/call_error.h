#pragma once
// The one error type that crosses the IPC boundary: a message text, which the front end
// receives as a plain JSON string.
#include <string>

#include "thelib/result.h"

using CallError = thelib::Error;

inline CallError pack_called_error(const std::string& message) { return CallError{message}; }
