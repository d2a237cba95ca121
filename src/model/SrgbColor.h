#pragma once

// A colour in the sRGB colour space, components from 0 to 1. Colour clips carry their colour as text;
// this is what that text is made from and parsed back into.
struct SrgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const SrgbColor&, const SrgbColor&) = default;
};
