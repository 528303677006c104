// trevok list [--json] and trevok info SERIAL [--json]: the instruments on
// the selected backend, and what one of them is and allows.
#ifndef TREVOKINSTRUMENTSCOMMAND_H
#define TREVOKINSTRUMENTSCOMMAND_H

#include <string>
#include <vector>

// 0 when listed or described; 2 for a usage error. A library failure is
// thrown as TrevokLibException for the command's caller to report.
int runList(const std::vector<std::string>& arguments);
int runInfo(const std::vector<std::string>& arguments);

#endif
