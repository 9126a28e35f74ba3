#pragma once

// The fine-grained map's column kernel written once over a vector type:
// finegrained_avx2.cpp and finegrained_avx512.cpp include this with their own
// operations. The templates are static, so each file keeps its own copy,
// built for its own instruction set; every lane computes the same rounded
// steps as pixelSum in finegrained.cpp.
//
// Ops supplies F (kLanes floats) and I (kLanes 32-bit integers); load, loadI,
// set1, set1I, zeroI, add, sub, div, toFloat (integer to float), truncate
// (0x80000000 for NaN and values outside the 32-bit range, whose low byte is
// 0 as the scalar level wrap has it), absLowByte (the low byte of |t|),
// addI, subI, mulI, addWherePositive (a + b in the lanes where t > 0, else
// a), maxI, reduceMax, and sumsStore (both sums, at most 6 x 255 each, as
// 16-bit values).

#include "kernels/finegrained_avx2.hpp"

// kLanes columns from x. Since mean - g is exactly -(g - mean) and truncation
// is symmetric, the low byte of |t| is the level of whichever of on and off is
// positive, and the off sum is the sum of all levels less the on sum.
template <class Ops, bool Interior>
static inline void columnsBlockWith(const FineGrainedRow& w, int x,
                                    const typename Ops::F (&den)[kFineGrainedScaleCount],
                                    const typename Ops::I (&heights)[kFineGrainedScaleCount],
                                    typename Ops::I& maxOn, typename Ops::I& maxOff) {
    using F = typename Ops::F;
    using I = typename Ops::I;
    const F g = Ops::load(w.gray + x);
    I onSum = Ops::zeroI();
    I levelSum = Ops::zeroI();
#pragma GCC unroll 6
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        const F i22 = Ops::load(r.bottom + x + r.n + 1);
        const F i11 = Ops::load(r.top + x - r.n + 1);
        const F i21 = Ops::load(r.bottom + x - r.n + 1);
        const F i12 = Ops::load(r.top + x + r.n + 1);
        F d;
        if constexpr (Interior) {
            d = den[k];
        } else {
            d = Ops::toFloat(
                Ops::subI(Ops::mulI(Ops::loadI(r.width + x), heights[k]), Ops::set1I(1)));
        }
        const F s = Ops::sub(Ops::sub(Ops::add(i22, i11), i21), i12);
        const F mean = Ops::div(Ops::sub(s, g), d);
        const I t = Ops::truncate(Ops::sub(g, mean));
        const I level = Ops::absLowByte(t);
        levelSum = Ops::addI(levelSum, level);
        onSum = Ops::addWherePositive(onSum, level, t);
    }
    const I offSum = Ops::subI(levelSum, onSum);
    Ops::sumsStore(w.on + x, w.off + x, onSum, offSum);
    maxOn = Ops::maxI(maxOn, onSum);
    maxOff = Ops::maxI(maxOff, offSum);
}

// Sums of the on and off levels of columns [xa, xb) of a row, kLanes at a
// time, the last kLanes again where the range is not a multiple of them (those
// done twice are written again with the same sums); merges their maxima into
// the row's. Returns xb, or xa for a range of fewer than kLanes.
template <class Ops, bool Interior>
static int columnsSumWith(FineGrainedRow& w, int xa, int xb) {
    constexpr int lanes = Ops::kLanes;
    if (xb - xa < lanes) {
        return xa;
    }
    typename Ops::F den[kFineGrainedScaleCount];
    typename Ops::I heights[kFineGrainedScaleCount];
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        den[k] = Ops::set1(static_cast<float>(2 * r.n * r.height - 1));
        heights[k] = Ops::set1I(r.height);
    }
    typename Ops::I maxOn = Ops::set1I(w.maxOn);
    typename Ops::I maxOff = Ops::set1I(w.maxOff);
    int x = xa;
    for (; x + lanes <= xb; x += lanes) {
        columnsBlockWith<Ops, Interior>(w, x, den, heights, maxOn, maxOff);
    }
    if (x < xb) {
        columnsBlockWith<Ops, Interior>(w, xb - lanes, den, heights, maxOn, maxOff);
    }
    w.maxOn = Ops::reduceMax(maxOn);
    w.maxOff = Ops::reduceMax(maxOff);
    return xb;
}

// Either kind of range, as the kernels' entry points take it.
template <class Ops>
static int columnsWith(FineGrainedRow& w, int xa, int xb, bool interior) {
    return interior ? columnsSumWith<Ops, true>(w, xa, xb) : columnsSumWith<Ops, false>(w, xa, xb);
}
