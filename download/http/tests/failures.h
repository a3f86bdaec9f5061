// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checking how a call ended: with which kind of failure, or none.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "download/http/errors.h"

namespace vorlane::test {

template <class E> bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

// A kind of failure that a test expects; a null test stands for success.
struct Expected {
    bool (*is)(const std::exception&) = nullptr;
    const char* name = "success";
};
#define FAILS_WITH(E)                                                                              \
    ::vorlane::test::Expected {                                                                    \
        ::vorlane::test::Is<E>, #E                                                                 \
    }

// Runs call and checks how it ends; returns the failure's message, if any.
inline std::string Check(const Expected& expected, const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        if (expected.is == nullptr || !expected.is(e))
            ADD_FAILURE() << "expected " << expected.name << ", got: " << e.what();
        return e.what();
    }
    if (expected.is != nullptr)
        ADD_FAILURE() << "expected " << expected.name << ", but the call returned";
    return "";
}

// The same for one kind, with what names the case in a failure.
template <class E> void ExpectFailure(const std::function<void()>& call, const char* what) {
    SCOPED_TRACE(what);
    Check(Expected{Is<E>, "the failure's kind"}, call);
}

// The name of the failure that ends call, with the status of an HTTP error;
// empty when the call returns.
inline std::string FailureOf(const std::function<void()>& call) {
    using namespace http;
    try {
        call();
        return "";
    } catch (const EIdClosedBeforeEnd&) {
        return "EIdClosedBeforeEnd";
    } catch (const EIdNotHttpResponse&) {
        return "EIdNotHttpResponse";
    } catch (const EIdUnsupportedTransferCoding&) {
        return "EIdUnsupportedTransferCoding";
    } catch (const EIdMalformedResponse&) {
        return "EIdMalformedResponse";
    } catch (const EIdHTTPProtocolException& e) {
        return "EIdHTTPProtocolException " + std::to_string(e.ErrorCode);
    } catch (const EIdReadTimeout&) {
        return "EIdReadTimeout";
    } catch (const EIdSocketError&) {
        return "EIdSocketError";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

} // namespace vorlane::test
