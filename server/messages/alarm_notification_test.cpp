/*
 * Makes real calls of send_alarm_notification over loopback TCP to a listener that answers one
 * request with a canned HTTP response. A test builds the answer, starts the listener and lets
 * notify call it on a fresh runtime context. Meanwhile the listener's own thread gathers the raw
 * request, whose text the first test then searches for the expected XML. Besides good answers with
 * and without renew, a SOAP fault and a refused connection are covered.
 */
#include "alarm_notification.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "loopback_server.h"
#include "serve.h"
#include "soapH.h"

namespace {

// A listener on 127.0.0.1 that takes one connection, keeps the request and
// answers with a fixed HTTP response.
class OneShotListener {
public:
  explicit OneShotListener(std::string answer) : answer_(std::move(answer))
  {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname then reads it back for
    // endpoint().
    bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 1);
    // Started after listen, so a client can connect as soon as the constructor returns, even
    // before the thread reaches accept.
    thread_ = std::thread([this] { serve_one(); });
  }
  ~OneShotListener()
  {
    // The thread uses fd_, so it must end before the close. With no client this waits until the
    // 20-second poll in serve_one gives up.
    thread_.join();
    close(fd_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/alarms"; }
  const std::string &request() const { return request_; }  // valid once the call has returned

private:
  void serve_one()
  {
    pollfd pending{fd_, POLLIN, 0};
    if (poll(&pending, 1, 20000) != 1)
      return;
    const int connection = accept(fd_, nullptr, nullptr);
    char chunk[4096];
    // The request is complete when its envelope has ended.
    while (request_.find("</SOAP-ENV:Envelope>") == std::string::npos) {
      pollfd readable{connection, POLLIN, 0};
      if (poll(&readable, 1, 20000) != 1)
        break;
      const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0)
        break;
      // Chunks are joined before the search, since the closing tag may be split between two of
      // them.
      request_.append(chunk, static_cast<size_t>(n));
    }
    send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    close(connection);
  }
  std::string answer_;
  int fd_;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

std::string http_answer(int status, const std::string &envelope)
{
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(envelope.size()) +
         "\r\nConnection: close\r\n\r\n" + envelope;
}

const AlarmNotice kNotice{0, "17.1700000000@host", "http://host:8444/zelm/soap/", 2047, 1700000000, "too hot"};

// One call on a context of its own, made and freed as a caller does.
int notify(const std::string &endpoint, const AlarmNotice &notice, int *renew)
{
  struct soap *context = soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
  context->socket_flags = MSG_NOSIGNAL;
  zelm_limit_context(context);
  const int error = send_alarm_notification(context, endpoint.c_str(), notice, renew);
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
  return error;
}

TEST(AlarmNotification, SendsTheSixMembersAndReadsRenew)
{
  const struct {
    const char *name;
    std::string answer;
    int renew;
  } cases[] = {
      {"renew asked", http_answer(200, envelope11("<ns1:AlarmNotificationResponse><renew>1</renew>"
                                                  "</ns1:AlarmNotificationResponse>")),
       1},
      {"no renew in the answer", http_answer(200, envelope11("<ns1:AlarmNotificationResponse/>")), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Neither answer gives -1, so a 0 afterwards proves that the call wrote it.
    int renew = -1;
    std::string request;
    {
      OneShotListener listener(c.answer);
      EXPECT_EQ(notify(listener.endpoint(), kNotice, &renew), 0);
      // Copied out because the listener, and its request with it, is gone after this block.
      request = listener.request();
    }
    EXPECT_EQ(renew, c.renew);
    EXPECT_NE(request.find("POST /alarms HTTP/1.1"), std::string::npos) << request;
    EXPECT_EQ(request.find("SOAPAction"), std::string::npos) << request;
    EXPECT_NE(request.find("<ns1:AlarmNotification><result>0</result><alarmid>17.1700000000@host</alarmid>"
                           "<service>http://host:8444/zelm/soap/</service><value>2047</value>"
                           "<timestamp>1700000000</timestamp><message>too hot</message></ns1:AlarmNotification>"),
              std::string::npos)
        << request;
  }
}

TEST(AlarmNotification, FailuresComeBackAsErrorsWithoutRenew)
{
  int renew = -1;
  {
    OneShotListener listener(http_answer(
        500, envelope11("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>busy</faultstring>"
                        "</SOAP-ENV:Fault>")));
    EXPECT_EQ(notify(listener.endpoint(), kNotice, &renew), 2);  // server fault
  }
  EXPECT_EQ(renew, 0);

  // A port that nothing listens on any more: the connection is refused.
  int closed_port;
  {
    OneShotListener listener(http_answer(200, envelope11("<ns1:AlarmNotificationResponse/>")));
    closed_port = std::stoi(listener.endpoint().substr(17));
    int ignored;
    // This call uses up the listener's one connection; without it the destructor would wait for
    // the poll to time out.
    notify(listener.endpoint(), kNotice, &ignored);
  }
  // Reset, since the fault above has already left 0 here.
  renew = -1;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/alarms";
  EXPECT_NE(notify(refused, kNotice, &renew), 0);
  EXPECT_EQ(renew, 0);
}

}  // namespace
