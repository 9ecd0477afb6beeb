#pragma once

#include <boost/asio/ssl/context.hpp>

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "http/web_config.h"
#include "util/error.h"

namespace quillmon::http {

// Makes the TLS context of the listener from the web configuration's TLS
// section. Certificates can be rotated without a restart: each new connection
// asks for the context, and when the certificate, key or client CA file has
// changed on disk (inode, size or modification time) they are read again.
// A rotation half done (a new certificate beside the old key) does not load;
// the last good context stays in use until the files agree again.
class TlsContextFactory {
 public:
  using Context = boost::asio::ssl::context;

  // Reads the files once; an error names the file and what is wrong with it.
  static Result<std::unique_ptr<TlsContextFactory>> New(TlsServerConfig config);

  // The context for a new connection. Safe from any thread; the context
  // lives as long as a connection holds it.
  std::shared_ptr<Context> Current();

  // Builds a context from the files as they are now. A certificate that has
  // expired or is not valid yet is used all the same, with a warning that
  // gives its dates.
  static Result<std::shared_ptr<Context>> Build(const TlsServerConfig& config);

 private:
  struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& other) const;
  };
  TlsContextFactory(TlsServerConfig config, std::shared_ptr<Context> context,
                    std::vector<FileStamp> stamps);
  std::vector<FileStamp> stampFiles() const;

  TlsServerConfig config_;
  std::mutex mu_;  // guards the fields below
  std::shared_ptr<Context> current_;
  std::vector<FileStamp> loaded_;
  std::vector<FileStamp> failed_;  // the files as they were when a reload failed
};

}  // namespace quillmon::http
