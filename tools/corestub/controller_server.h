// The core's local controller: delay tests and the traffic feed, on loopback.
#pragma once

#include "core_document.h"
#include "lifetime.h"
#include "stub_behaviour.h"

#include <httplib.h>

#include <string>

namespace zarn::corestub {

class ControllerServer {
public:
    ControllerServer(const CoreDocument &document, const StubBehaviour &behaviour, Lifetime &lifetime);

    // Takes the document's controller address; on failure `error` holds the real core's wording.
    bool bind(std::string &error);
    // Serves until the lifetime ends; returns once every connection is closed.
    void run();

private:
    void answerDelay(const httplib::Request &request, httplib::Response &response) const;
    void answerTraffic(httplib::Response &response) const;
    bool authorized(const httplib::Request &request) const;

    const CoreDocument &m_document;
    const StubBehaviour &m_behaviour;
    Lifetime &m_lifetime;
    httplib::Server m_server;
};

} // namespace zarn::corestub
