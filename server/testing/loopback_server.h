#pragma once
// Test-only: a listener on 127.0.0.1 that runs zelm_serve on every accepted
// connection, and a raw HTTP client that shows exactly what goes over the wire.

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct soap;

class LoopbackServer {
public:
  LoopbackServer();
  ~LoopbackServer();
  int port() const { return port_; }

private:
  void accept_loop();
  struct soap *listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

struct HttpResponse {
  int status = 0;
  std::string headers;  // lower-cased header block
  std::string body;
};

class RawConnection {
public:
  explicit RawConnection(int port);
  ~RawConnection();
  void send_all(const std::string &bytes);
  // Reads one response with a Content-Length; nullopt when the peer closed first.
  std::optional<HttpResponse> read_response();
  // True when the peer has closed: the next read gives end of stream.
  bool closed_by_peer();

private:
  bool fill();
  int fd_;
  std::string buffer_;
};

// A POST of the given envelope to the service path, keep-alive.
std::string soap_post(const std::string &envelope, const std::string &content_type = "text/xml; charset=utf-8");

// A SOAP 1.1 envelope around the body content.
std::string envelope11(const std::string &body, const std::string &header = "");
// A SOAP 1.2 envelope around the body content, in the namespaces of the given
// date: the final "2003/05" or the June 2002 draft "2002/06".
std::string envelope12(const std::string &body, const std::string &dated = "2003/05");
