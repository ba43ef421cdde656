#pragma once

#include <QString>

namespace zarn {

// The signed-in account; each field is "" when unknown.
struct Account {
    QString anonId; // the account ID shown to the user, accepted by sign-in with ID
    QString email;
    QString username;

    bool operator==(const Account &) const = default;
};

} // namespace zarn
