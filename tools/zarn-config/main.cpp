/*
 * Hands the arguments after argv[0], and the directory derived from argv[0], to runZarnConfig and
 * returns its status.
 */
#include "zarn_config_cli.h"

#include <iostream>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    const auto self = std::filesystem::weakly_canonical(std::filesystem::absolute(argv[0], ec), ec);
    return zarn::runZarnConfig(args, self.parent_path(), std::cout, std::cerr);
}
