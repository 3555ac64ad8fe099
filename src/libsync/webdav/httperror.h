#pragma once

#include "result.h"

#include <QString>

namespace TWC {

// The error side of request results: the HTTP status code (0 when there was no HTTP
// answer) and the user text.
struct HttpError
{
    int code;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

} // namespace TWC
