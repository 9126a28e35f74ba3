#pragma once

// Row kernels of the flow written once over a vector type: farneback.cpp (the
// baseline's 128 bits), farneback_avx2.cpp and farneback_avx512.cpp include
// this with their own operations. The templates are static, so each file
// keeps its own copy, built for its own instruction set; every lane computes
// the same rounded steps as the scalar code in farneback.cpp.
//
// Ops supplies F (kLanes floats) and D (kLanes / 2 doubles); load, store,
// set1, zero, add, sub, mul on F; widen (the low and high halves of an F as
// two D), loadD, storeD, set1D, zeroD, addD, mulD on D; kRowReserve, the
// pixels the row kernel leaves to the next narrower one; and
// coefficientsStore (below).

#include <cstddef>

#include "kernels/farneback.hpp"

// Vertical half of the expansion for row y, kLanes columns at a time through
// every tap with the sums in registers; returns how many columns it did.
template <class Ops>
static int expansionColumnsWith(const float* src, size_t step, int rows, int y, int width,
                                const PolyKernel& pk, float* c0, float* c1, float* c2) {
    using F = typename Ops::F;
    const int n = kFlowPolyN;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    const float* up[kFlowPolyN + 1];
    const float* dn[kFlowPolyN + 1];
    for (int k = 1; k <= n; k++) {
        up[k] = src + static_cast<size_t>(y - k < 0 ? 0 : y - k) * step;
        dn[k] = src + static_cast<size_t>(y + k > rows - 1 ? rows - 1 : y + k) * step;
    }
    const float* centre = src + static_cast<size_t>(y) * step;
    const F g0 = Ops::set1(g[0]);
    const int end = width - width % Ops::kLanes;
    for (int x = 0; x < end; x += Ops::kLanes) {
        F s0 = Ops::mul(Ops::load(centre + x), g0);
        F s1 = Ops::zero(), s2 = Ops::zero();
        for (int k = 1; k <= n; k++) {
            const F u = Ops::load(up[k] + x), d = Ops::load(dn[k] + x);
            const F p = Ops::add(u, d);
            s0 = Ops::add(s0, Ops::mul(Ops::set1(g[k]), p));
            s1 = Ops::add(s1, Ops::mul(Ops::set1(xg[k]), Ops::sub(d, u)));
            s2 = Ops::add(s2, Ops::mul(Ops::set1(xxg[k]), p));
        }
        Ops::store(c0 + x, s0);
        Ops::store(c1 + x, s1);
        Ops::store(c2 + x, s2);
    }
    return end;
}

// Horizontal half for pixels 0 .. of a row, kLanes at a time, leaving at
// least kRowReserve pixels; returns how many it did. coefficientsStore(lo,
// hi, out, more) stores the kLanes pixels' five coefficients (lo the first
// half of the pixels, hi the second) in pixel order at out; more says that
// pixels follow in the row, which rewrite whatever its stores leave past the
// last of the kLanes.
template <class Ops>
static int expansionRowWith(const float* c0, const float* c1, const float* c2, int width,
                            const PolyKernel& pk, float* out) {
    using F = typename Ops::F;
    using D = typename Ops::D;
    const int n = kFlowPolyN;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    const F g0 = Ops::set1(g[0]);
    const D ig11 = Ops::set1D(pk.ig11), ig03 = Ops::set1D(pk.ig03), ig33 = Ops::set1D(pk.ig33),
            ig55 = Ops::set1D(pk.ig55);
    int x = 0;
    for (; x + Ops::kLanes + Ops::kRowReserve <= width; x += Ops::kLanes) {
        D b1l, b1h, b3l, b3h, b5l, b5h;
        Ops::widen(Ops::mul(Ops::load(c0 + x), g0), b1l, b1h);
        Ops::widen(Ops::mul(Ops::load(c1 + x), g0), b3l, b3h);
        Ops::widen(Ops::mul(Ops::load(c2 + x), g0), b5l, b5h);
        D b2l = Ops::zeroD(), b2h = b2l, b4l = b2l, b4h = b2l, b6l = b2l, b6h = b2l;
        for (int k = 1; k <= n; k++) {
            const F p0 = Ops::load(c0 + x + k), m0 = Ops::load(c0 + x - k);
            const F p1 = Ops::load(c1 + x + k), m1 = Ops::load(c1 + x - k);
            const F p2 = Ops::load(c2 + x + k), m2 = Ops::load(c2 + x - k);
            const F gk = Ops::set1(g[k]), xgk = Ops::set1(xg[k]);
            const D gkd = Ops::set1D(g[k]), xxgkd = Ops::set1D(xxg[k]);
            D tl, th, lo, hi;
            Ops::widen(Ops::add(p0, m0), tl, th);
            b1l = Ops::addD(b1l, Ops::mulD(tl, gkd));
            b1h = Ops::addD(b1h, Ops::mulD(th, gkd));
            b4l = Ops::addD(b4l, Ops::mulD(tl, xxgkd));
            b4h = Ops::addD(b4h, Ops::mulD(th, xxgkd));
            Ops::widen(Ops::mul(Ops::sub(p0, m0), xgk), lo, hi);
            b2l = Ops::addD(b2l, lo);
            b2h = Ops::addD(b2h, hi);
            Ops::widen(Ops::mul(Ops::add(p1, m1), gk), lo, hi);
            b3l = Ops::addD(b3l, lo);
            b3h = Ops::addD(b3h, hi);
            Ops::widen(Ops::mul(Ops::sub(p1, m1), xgk), lo, hi);
            b6l = Ops::addD(b6l, lo);
            b6h = Ops::addD(b6h, hi);
            Ops::widen(Ops::mul(Ops::add(p2, m2), gk), lo, hi);
            b5l = Ops::addD(b5l, lo);
            b5h = Ops::addD(b5h, hi);
        }
        // The five coefficients of either half of the pixels, in the order stored.
        const auto coefficients = [&](D b1, D b2, D b3, D b4, D b5, D b6, D(&c)[5]) {
            c[0] = Ops::mulD(b3, ig11);
            c[1] = Ops::mulD(b2, ig11);
            c[2] = Ops::addD(Ops::mulD(b1, ig03), Ops::mulD(b5, ig33));
            c[3] = Ops::addD(Ops::mulD(b1, ig03), Ops::mulD(b4, ig33));
            c[4] = Ops::mulD(b6, ig55);
        };
        D lo[5], hi[5];
        coefficients(b1l, b2l, b3l, b4l, b5l, b6l, lo);
        coefficients(b1h, b2h, b3h, b4h, b5h, b6h, hi);
        Ops::coefficientsStore(lo, hi, out + x * 5, x + Ops::kLanes < width);
    }
    return x;
}

// vsum[x] += below[x] - above[x] for x = from .., kLanes at a time; returns
// the first x it did not do.
template <class Ops>
static int vsumStepWith(const float* below, const float* above, int from, int to, double* vsum) {
    using D = typename Ops::D;
    constexpr int half = Ops::kLanes / 2;
    int x = from;
    for (; x + Ops::kLanes <= to; x += Ops::kLanes) {
        D lo, hi;
        Ops::widen(Ops::sub(Ops::load(below + x), Ops::load(above + x)), lo, hi);
        Ops::storeD(vsum + x, Ops::addD(Ops::loadD(vsum + x), lo));
        Ops::storeD(vsum + x + half, Ops::addD(Ops::loadD(vsum + x + half), hi));
    }
    return x;
}
