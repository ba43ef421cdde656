#pragma once

namespace zarn {

// Where the user is in the sign-in flow; the router shows one screen per step.
enum class AuthStep {
    signedOut,           // no session and no flow under way
    awaitingCode,        // a code was sent to the pending e-mail
    awaitingCredentials, // the e-mail of a new account was verified: username and password next
    awaitingNewPassword, // the reset code was verified: a new password next
    signedIn,            // a session is open
};

} // namespace zarn
