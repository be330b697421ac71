// kelvarn: started by the host game in its directory with the node number.
#include <string>
#include <vector>

#include "hostio/end_module.h"
#include "module/visit_flow.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunWithExitChain([&] { RunKelvarn(args); });
}
