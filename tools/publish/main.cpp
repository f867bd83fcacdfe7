// zendral-publish: makes the publisher's key pair, lays out a release for the update
// server, signs it, and checks it as the utility will. `zendral-publish --help`.
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
    return zendral::publish::RunPublishTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
