#pragma once
#include <string>

namespace vivirov::fetchedcode {

// Whether a shell line runs code that it fetches from the network: a
// download piped or substituted into a shell or an interpreter ("curl … |
// sh", "sh -c \"$(curl …)\"", "source <(wget -O- …)"), a file it downloads
// and then runs ("curl -o x.sh … && sh x.sh"), or interpreter code that
// fetches and evaluates. A download that is only saved, shown or parsed
// ("curl -o x …", "curl … | jq") is not.
bool runsFetchedCode(const std::string& line);

} // namespace vivirov::fetchedcode
