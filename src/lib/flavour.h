// What differs between builds of the program: the application origin it is made for and, in
// demo and test builds only, a certificate its web view trusts for a local service. Each
// executable links exactly one flavour (see brevanto_program in CMakeLists.txt).
#pragma once

#include <string_view>

namespace brevanto::lib {

struct Flavour {
  std::string_view app_origin;
  std::string_view trusted_certificate;        // a PEM file; empty in release builds
  std::string_view trusted_certificate_hosts;  // ";"-separated
  // Test builds only: the origin the setup step is given instead of the manifest's, so that
  // the setup step's own failure can be provoked. Empty otherwise.
  std::string_view setup_origin;
};

[[nodiscard]] const Flavour& build_flavour() noexcept;

}  // namespace brevanto::lib
