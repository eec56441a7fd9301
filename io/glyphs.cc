// The glyphs of the PC character set (code page 437), as UTF-8. A byte that
// is not printable ASCII is shown as its glyph, so image bytes and typed
// text can never act as terminal commands; 0x00 shows as a blank and 0xFF
// as a no-break space, as on the PC's own screen.
#include <array>
#include <cstdint>

#include "io/console.h"

namespace {

const char* const LowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

const char* const HighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// Printable ASCII stands for itself: one NUL-terminated string per byte.
constexpr auto Ascii = [] {
    std::array<std::array<char, 2>, 96> table{};
    for (int c = 0; c < 96; c++) table[c][0] = static_cast<char>(c + 0x20);
    return table;
}();

}  // namespace

const char* GlyphOf(std::uint8_t byte) {
    if (byte < 0x20) return LowGlyphs[byte];
    if (byte == 0x7F) return "⌂";
    if (byte >= 0x80) return HighGlyphs[byte - 0x80];
    return Ascii[byte - 0x20].data();
}
