/*
 * Result keeps either a T or an Error in one union, with _isError naming the live member;
 * constructors, assignments and the destructor read that flag to build or destroy only that
 * member. Result<void, Error> and Optional reuse it by filling the unused side with an empty
 * struct.
 */
#pragma once

#include "asserts.h"

#include <new>
#include <utility>

namespace TWC {

namespace detail {
    // Empty type filling the value side of Result<void, Error>.
    struct NoResultData
    {
    };
    // Empty type filling the error side of Optional.
    struct OptionalNoErrorData
    {
    };
}

// Holds either a value or an error, without exceptions. Callers test it before reading
// either side. Reading the side that is not held logs an assertion and goes on; what it
// then yields is undefined and must not be used.
template <typename T, typename Error>
class Result
{
public:
    Result(T value)
        : _isError(false)
    {
        // Placement new is required because a union member of non-trivial type is never
        // constructed implicitly.
        new (&_result) T(std::move(value));
    }
    Result(Error error)
        : _isError(true)
    {
        new (&_error) Error(std::move(error));
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError) {
            new (&_error) Error(other._error);
        } else {
            new (&_result) T(other._result);
        }
    }

    // The source keeps its moved-from member, which its own destructor later destroys.
    Result(Result &&other) noexcept
        : _isError(other._isError)
    {
        if (_isError) {
            new (&_error) Error(std::move(other._error));
        } else {
            new (&_result) T(std::move(other._result));
        }
    }

    // The live member is destroyed before the other's is built, since their types may differ; the
    // self-check keeps destroy from wiping the source.
    Result &operator=(const Result &other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(other._error);
            } else {
                new (&_result) T(other._result);
            }
        }
        return *this;
    }

    Result &operator=(Result &&other) noexcept
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(std::move(other._error));
            } else {
                new (&_result) T(std::move(other._result));
            }
        }
        return *this;
    }

    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }
    bool isValid() const { return !_isError; }

    const T &operator*() const &
    {
        TWC_ASSERT(!_isError);
        return _result;
    }

    const T *operator->() const
    {
        TWC_ASSERT(!_isError);
        return &_result;
    }

    const T &get() const
    {
        TWC_ASSERT(!_isError);
        return _result;
    }

    const Error &error() const &
    {
        TWC_ASSERT(_isError);
        return _error;
    }

private:
    // Destroys only the member _isError marks live; the union runs no destructor itself.
    void destroy()
    {
        if (_isError) {
            _error.~Error();
        } else {
            _result.~T();
        }
    }

    union {
        T _result;
        Error _error;
    };
    bool _isError;
};

template <typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    Result()
        : Result(detail::NoResultData{})
    {
    }
};

template <typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;
    // A default Optional holds the empty error, so it tests false until given a value.
    Optional()
        : Optional(detail::OptionalNoErrorData{})
    {
    }
};

} // namespace TWC
