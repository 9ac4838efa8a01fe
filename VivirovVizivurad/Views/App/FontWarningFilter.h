#pragma once

namespace vivirov {

// Qt warns on standard error each time it lays out text of a script that
// needs OpenType shaping (Devanagari, Tamil, Khmer, …) and tries a font
// without those tables, then falls back to another font all the same. A
// streamed answer in such a script is laid out many times, so the warning
// would flood the log without telling the user anything. This drops that
// one warning and hands every other message to the handler before it.
void installFontWarningFilter();

} // namespace vivirov
