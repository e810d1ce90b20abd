// A private X server for one test: Xvfb on a free display, ready when the constructor returns,
// killed by the destructor.
#pragma once

#include <string>
#include <sys/types.h>

class TXvfb {
public:
  // One screen of Width x Height pixels at Depth bits, 96 dpi, black root window.
  TXvfb(int Width, int Height, int Depth);
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  bool Running() const { return fPid > 0; }
  // Why it is not running (Xvfb missing, or it would not start).
  const std::string& Problem() const { return fProblem; }
  // The display name, for example ":150".
  const std::string& Name() const { return fName; }

private:
  bool Start(const std::string& Program, int Display, const std::string& Screen);

  pid_t fPid = -1;
  std::string fName, fProblem;
};
