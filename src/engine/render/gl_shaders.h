/*
 * Draws lit surfaces, plain depth, the sky, billboards and 2D quads, with a vertex and a fragment
 * string for each. The strings are pieces to be joined: version line, precision lines, KEL_
 * defines, the prelude for vertex programs, then a body. The standard, depth and particle vertex
 * bodies call kel_world_position, so they do not compile without the prelude. Light indices arrive
 * as floats in i_lights and a negative one ends the list, so used slots must come first. The
 * Lights block and the fog arithmetic are written out in both the standard and the particle
 * program, and have to change together.
 */
#pragma once
// GLSL sources of the built-in programs. Bodies stay within GLSL ES 3.00 so the
// same code runs on phones; the desktop header only differs in its first line.
namespace kel::glsl {

// GLSL accepts #version only ahead of all other code, so this piece goes before the precision
// lines and any KEL_ define. The newline at its end matters: a directive takes up its whole line
// and would swallow whatever was joined to it.
inline constexpr const char* kDesktopHeader = "#version 330 core\n";
// GLSL ES gives fragment floats no default precision and would take ints as mediump there; desktop
// GLSL accepts these lines without effect. With highp in both stages, a uniform declared in both,
// such as those in the Lights block, has matching precision, which ES demands at link time.
inline constexpr const char* kCommonHeader = "precision highp float;\nprecision highp int;\n";

// Declarations every vertex program gets before its own code: the per-instance
// model matrix as three rows of an affine transform, and helpers.
inline constexpr const char* kVertexPrelude = R"(
in vec4 i_row0;
in vec4 i_row1;
in vec4 i_row2;
mat4 kel_model() {
    return mat4(i_row0.x, i_row1.x, i_row2.x, 0.0, i_row0.y, i_row1.y, i_row2.y, 0.0,
                i_row0.z, i_row1.z, i_row2.z, 0.0, i_row0.w, i_row1.w, i_row2.w, 1.0);
}
vec3 kel_world_position(vec3 p) {
    vec4 q = vec4(p, 1.0);
    return vec3(dot(i_row0, q), dot(i_row1, q), dot(i_row2, q));
}
// Rotation times inverse scale, from the matrix itself: exact without shear.
vec3 kel_world_normal(vec3 n) {
    vec3 c0 = vec3(i_row0.x, i_row1.x, i_row2.x);
    vec3 c1 = vec3(i_row0.y, i_row1.y, i_row2.y);
    vec3 c2 = vec3(i_row0.z, i_row1.z, i_row2.z);
    vec3 s = n / vec3(dot(c0, c0), dot(c1, c1), dot(c2, c2));
    return c0 * s.x + c1 * s.y + c2 * s.z;
}
)";

// The renderer builds variants of the standard program so that a pixel runs only
// the work its batch needs: KEL_LIGHTS point and spot lights at most (exactly that
// many with KEL_OWN_LIGHTS), the sun's shadow only with KEL_SHADOWS, no lighting
// at all with KEL_UNLIT, no texture fetch with KEL_NO_TEXTURE (a white texture).
inline constexpr const char* kStandardVertex = R"(
#ifndef KEL_LIGHTS
#define KEL_LIGHTS 4
#define KEL_SHADOWS 1
#endif
in vec3 a_position;
in vec3 a_normal;
in vec2 a_uv;
in vec4 a_color;
in vec4 i_lights;
uniform mat4 u_view_proj;
uniform vec4 u_main_st;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
#ifdef KEL_VERTEX_COLORS
out vec4 v_color;
#endif
flat out vec4 v_lights;
#if KEL_SHADOWS
// The shadow map's coordinate and the normal offset in it, both linear in the
// position: worked out per vertex, a pixel only adds them.
uniform mat4 u_shadow_matrix;
out vec3 v_shadow;
out vec3 v_shadow_offset;
#endif
void main() {
    v_world = kel_world_position(a_position);
    v_normal = kel_world_normal(a_normal);
    v_uv = a_uv * u_main_st.xy + u_main_st.zw;
#ifdef KEL_VERTEX_COLORS
    v_color = a_color;
#endif
    v_lights = i_lights;
#if KEL_SHADOWS
    v_shadow = (u_shadow_matrix * vec4(v_world, 1.0)).xyz;
    v_shadow_offset = mat3(u_shadow_matrix) * (normalize(v_normal) * 0.04);
#endif
    gl_Position = u_view_proj * vec4(v_world, 1.0);
}
)";

// Light is summed in linear steps, then multiplies the base colour; alpha passes through unlit.
// Back faces flip the normal, so two-sided meshes light correctly. A lamp of range 10 at distance
// 5 gives (1 - 0.5)² = 0.25 of its colour; a spot with edge cosine 0.8 reaches full strength at
// 0.85. With KEL_OWN_LIGHTS no index is tested, so the first KEL_LIGHTS uniform entries must all
// be filled. v_lights holds four indices, which caps KEL_LIGHTS at 4. At a shadow distance of 80
// the shadow is whole up to 72 and gone at 80.
inline constexpr const char* kStandardFragment = R"(
#ifndef KEL_LIGHTS
#define KEL_LIGHTS 4
#define KEL_SHADOWS 1
#endif
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
#ifdef KEL_VERTEX_COLORS
in vec4 v_color;
#endif
flat in vec4 v_lights;
#if KEL_SHADOWS
in vec3 v_shadow;
in vec3 v_shadow_offset;
#endif
uniform sampler2D u_main_tex;
uniform vec4 u_color;
uniform vec3 u_ambient;
uniform vec3 u_sun_dir;      // direction the sunlight travels
uniform vec3 u_sun_color;    // colour times intensity; zero without a sun
uniform highp sampler2DShadow u_shadow_map;
uniform float u_shadow_on;   // the sun casts and this batch receives
uniform float u_shadow_strength;
uniform float u_shadow_distance;  // shadows fade out over the last tenth of it
uniform vec4 u_fog_color;
uniform vec4 u_fog;          // mode (0 off, 1 linear, 2 exp, 3 exp2), density, start, end
uniform vec3 u_eye;
uniform float u_lit;
layout(std140) uniform Lights {
    vec4 l_pos_range[64];    // position, range
    vec4 l_color[64];        // colour times intensity, type (0 point, 1 spot)
    vec4 l_dir_cos[64];      // spot direction, cosine of the half angle
};
#ifdef KEL_OWN_LIGHTS
// A batch of one object gets its lights as plain uniforms: read at fixed
// places, they cost a software rasteriser no per-pixel gathers.
uniform vec4 u_light_pos_range[4];
uniform vec4 u_light_color[4];
uniform vec4 u_light_dir_cos[4];
#endif
out vec4 frag;

#if KEL_SHADOWS
float sun_shadow() {
    if (u_shadow_on < 0.5) return 1.0;
    // The sun's projection is orthographic: no divide by w.
    vec3 p = v_shadow + (gl_FrontFacing ? v_shadow_offset : -v_shadow_offset);
    if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
    // Hard shadows: one filtered comparison smooths the texel steps.
    float lit = texture(u_shadow_map, p);
    float fade = clamp((u_shadow_distance - length(v_world - u_eye)) / (0.1 * u_shadow_distance), 0.0, 1.0);
    return mix(1.0, lit, u_shadow_strength * fade);
}
#endif

vec3 apply_fog(vec3 c) {
    if (u_fog.x < 0.5) return c;
    float d = length(v_world - u_eye);
    float f;
    if (u_fog.x < 1.5) f = clamp((u_fog.w - d) / max(u_fog.w - u_fog.z, 0.001), 0.0, 1.0);
    else if (u_fog.x < 2.5) f = exp(-u_fog.y * d);
    else f = exp(-(u_fog.y * d) * (u_fog.y * d));
    return mix(u_fog_color.rgb, c, f);
}

void main() {
#ifdef KEL_NO_TEXTURE
    vec4 base = u_color;
#else
    vec4 base = texture(u_main_tex, v_uv) * u_color;
#endif
#ifdef KEL_VERTEX_COLORS
    base *= v_color;
#endif
    vec3 c = base.rgb;
#ifndef KEL_UNLIT
    if (u_lit > 0.5) {
        vec3 n = normalize(v_normal);
        if (!gl_FrontFacing) n = -n;
        vec3 light = u_ambient;
        float ndl = dot(n, -u_sun_dir);
#if KEL_SHADOWS
        if (ndl > 0.0) light += u_sun_color * ndl * sun_shadow();
#else
        light += u_sun_color * max(ndl, 0.0);
#endif
#if KEL_LIGHTS > 0
        for (int k = 0; k < KEL_LIGHTS; ++k) {
#ifdef KEL_OWN_LIGHTS
            vec4 pos_range = u_light_pos_range[k], color = u_light_color[k], dir_cos = u_light_dir_cos[k];
#else
            int i = int(v_lights[k]);
            if (i < 0) break;
            vec4 pos_range = l_pos_range[i], color = l_color[i], dir_cos = l_dir_cos[i];
#endif
            vec3 to_l = pos_range.xyz - v_world;
            float d2 = dot(to_l, to_l);
            float r = pos_range.w;
            if (d2 >= r * r) continue;
            // One reciprocal square root gives the distance and the direction.
            float inv_d = inversesqrt(max(d2, 1e-8));
            float d = d2 * inv_d;
            vec3 l = to_l * inv_d;
            float att = 1.0 - d / r;
            att *= att;
            if (color.w > 0.5) {
                float cosang = dot(-l, dir_cos.xyz);
                float edge = dir_cos.w;
                att *= smoothstep(edge, mix(edge, 1.0, 0.25), cosang);
            }
            // Half-wrapped so that lamps light the ground around them softly.
            light += color.rgb * att * max(dot(n, l) * 0.8 + 0.2, 0.0);
        }
#endif
        c *= light;
    }
#endif
    frag = vec4(apply_fog(c), base.a);
}
)";

// Takes the same path as the standard program, kel_world_position and then u_view_proj, so the
// same matrices put a vertex in the same place. Only the position is read: texture coordinates and
// alpha play no part, and a triangle with a see-through texture still fills depth over its whole
// area.
inline constexpr const char* kDepthVertex = R"(
in vec3 a_position;
uniform mat4 u_view_proj;
void main() { gl_Position = u_view_proj * vec4(kel_world_position(a_position), 1.0); }
)";

// The useful result is the depth the rasteriser writes from gl_Position; the white output is a
// constant. With no discard and no write to gl_FragDepth, the depth test can run before this
// stage.
inline constexpr const char* kDepthFragment = R"(
out vec4 frag;
void main() { frag = vec4(1.0); }
)";

// Needs no vertex buffer: three vertices make one triangle larger than the screen. IDs 0, 1 and 2
// give (-1, -1), (3, -1) and (-1, 3), which cover the whole -1 to 1 square without a diagonal
// seam. Depth comes out as exactly 1, the far plane, so against a depth buffer cleared to 1 the
// test must let equal values pass, or no sky appears.
inline constexpr const char* kSkyVertex = R"(
out vec2 v_ndc;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    v_ndc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Each pixel is unprojected on the near and far planes; their difference is the view direction, so
// the eye's position cancels out and the sky stays put as the camera moves. By day the ground
// colour is reached at h = -0.25, and two powers of one cosine make the sun's disc and its wide
// glow. u_sun_dir must have unit length, or those powers blow up or vanish. By night the direction
// is cut into cells and a hash above 0.9965 makes a star, so stars are fixed in the world. Fog
// covers 85% at the horizon and ends at |h| = 0.25.
inline constexpr const char* kSkyFragment = R"(
in vec2 v_ndc;
uniform mat4 u_inv_view_proj;
uniform vec3 u_sun_dir;     // direction the sunlight travels
uniform float u_night;
uniform vec4 u_fog_color;
uniform float u_fog_on;
out vec4 frag;

float hash(vec3 p) {
    p = fract(p * 0.3183099 + 0.1);
    p *= 17.0;
    return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

void main() {
    vec4 a = u_inv_view_proj * vec4(v_ndc, -1.0, 1.0);
    vec4 b = u_inv_view_proj * vec4(v_ndc, 1.0, 1.0);
    vec3 dir = normalize(b.xyz / b.w - a.xyz / a.w);
    float h = dir.y;
    vec3 c;
    if (u_night < 0.5) {
        vec3 zenith = vec3(0.20, 0.42, 0.80);
        vec3 horizon = vec3(0.70, 0.82, 0.95);
        vec3 ground = vec3(0.42, 0.46, 0.50);
        c = h > 0.0 ? mix(horizon, zenith, pow(h, 0.55)) : mix(horizon, ground, clamp(-h * 4.0, 0.0, 1.0));
        float s = max(dot(dir, -u_sun_dir), 0.0);
        c += vec3(1.0, 0.9, 0.7) * (pow(s, 600.0) * 4.0 + pow(s, 12.0) * 0.25);
    } else {
        vec3 zenith = vec3(0.005, 0.01, 0.035);
        vec3 horizon = vec3(0.05, 0.07, 0.13);
        c = mix(horizon, zenith, clamp(h, 0.0, 1.0));
        if (h > 0.05) {
            vec3 cell = floor(dir * 220.0);
            float star = step(0.9965, hash(cell));
            c += vec3(0.9, 0.92, 1.0) * star * (0.4 + 0.6 * hash(cell + 7.0)) * smoothstep(0.05, 0.3, h);
        }
        float m = max(dot(dir, normalize(vec3(-0.4, 0.5, 0.75))), 0.0);
        c += vec3(0.9, 0.92, 1.0) * (smoothstep(0.9994, 0.9996, m) * 0.9 + pow(m, 60.0) * 0.08);
    }
    if (u_fog_on > 0.5) c = mix(c, u_fog_color.rgb, (1.0 - smoothstep(0.0, 0.25, abs(h))) * 0.85);
    frag = vec4(c, 1.0);
}
)";

// Positions use the units of u_screen, with the origin at the bottom left and y upwards. On a 1280
// by 720 screen, (640, 180) becomes (0, -0.5). Neither part of u_screen may be zero, since it
// divides. Every vertex gets the same depth, so what covers what has to come from the draw order.
inline constexpr const char* k2dVertex = R"(
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = vec4(a_pos / u_screen * 2.0 - 1.0, 0.0, 1.0);
}
)";

// There is no untextured path: a plain coloured shape needs a white texel bound to u_tex. Alpha is
// multiplied like the colours, and colour is not premultiplied by it here, which the blend mode
// has to suit.
inline constexpr const char* k2dFragment = R"(
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
out vec4 frag;
void main() { frag = texture(u_tex, v_uv) * v_color; }
)";

// Soft billboards. KEL_PARTICLE_LIT (smoke): the ambient light, the sun and the
// object's lamps light every vertex; without it the colour is emissive. Light
// is gathered per vertex: four vertices a particle cost far less than the many
// overlapping pixels of a cloud of puffs.
inline constexpr const char* kParticleVertex = R"(
in vec3 a_position;
in vec2 a_uv;
in vec4 a_color;
in vec4 i_lights;
uniform mat4 u_view_proj;
uniform vec4 u_main_st;
uniform vec3 u_ambient;
uniform vec3 u_sun_color;
layout(std140) uniform Lights {
    vec4 l_pos_range[64];
    vec4 l_color[64];
    vec4 l_dir_cos[64];
};
out vec3 v_world;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_world = kel_world_position(a_position);
    v_uv = a_uv * u_main_st.xy + u_main_st.zw;
    vec4 c = a_color;
#ifdef KEL_PARTICLE_LIT
    // Smoke scatters light from every side: no normal, about half the sun.
    vec3 light = u_ambient + u_sun_color * 0.55;
    for (int k = 0; k < 4; ++k) {
        int i = int(i_lights[k]);
        if (i < 0) break;
        vec3 to_l = l_pos_range[i].xyz - v_world;
        float d = length(to_l);
        float r = l_pos_range[i].w;
        if (d >= r) continue;
        float att = 1.0 - d / r;
        att *= att;
        if (l_color[i].w > 0.5) {
            float edge = l_dir_cos[i].w;
            att *= smoothstep(edge, mix(edge, 1.0, 0.25), dot(-to_l / max(d, 0.0001), l_dir_cos[i].xyz));
        }
        light += l_color[i].rgb * att * 0.6;  // about what a lamp gives a lit surface on average
    }
    c.rgb *= light;
#endif
    v_color = c;
    gl_Position = u_view_proj * vec4(v_world, 1.0);
}
)";

inline constexpr const char* kParticleFragment = R"(
in vec3 v_world;
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_main_tex;
uniform highp sampler2D u_scene_depth;  // the opaque scene's depth, when u_soft_on
uniform float u_soft_on;
uniform float _Softness;
uniform mat4 u_proj;
uniform vec4 u_color;
uniform vec4 u_fog_color;
uniform vec4 u_fog;
uniform vec3 u_eye;
out vec4 frag;

// Window depth (0…1) to distance along the view.
float view_depth(float d) {
    float z = d * 2.0 - 1.0;
    if (u_proj[3][3] > 0.5) return (u_proj[3][2] - z) / u_proj[2][2];
    return u_proj[3][2] / (z + u_proj[2][2]);
}

void main() {
    vec4 c = texture(u_main_tex, v_uv) * u_color * v_color;
    float here = view_depth(gl_FragCoord.z);
    if (u_soft_on > 0.5) {
        float scene = view_depth(texelFetch(u_scene_depth, ivec2(gl_FragCoord.xy), 0).r);
        c.a *= clamp((scene - here) / max(_Softness, 0.01), 0.0, 1.0);
    }
    // Puffs right at the lens would fill the picture: they thin out instead.
    c.a *= clamp((here - 0.4) / 1.2, 0.0, 1.0);
    if (c.a < 0.003) discard;
    if (u_fog.x > 0.5) {
        float d = length(v_world - u_eye);
        float f;
        if (u_fog.x < 1.5) f = clamp((u_fog.w - d) / max(u_fog.w - u_fog.z, 0.001), 0.0, 1.0);
        else if (u_fog.x < 2.5) f = exp(-u_fog.y * d);
        else f = exp(-(u_fog.y * d) * (u_fog.y * d));
        c.rgb = mix(u_fog_color.rgb, c.rgb, f);
    }
    frag = c;
}
)";

}  // namespace kel::glsl
