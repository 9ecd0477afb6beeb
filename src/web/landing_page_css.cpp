/*
 * Supplies the stylesheet that NewLandingPage falls back to when its caller passes an empty one.
 * The text is a string literal, so the returned view stays valid for the whole run, and Render
 * copies it into the page between the style tags. Its leading spaces match the depth of that place
 * in the template.
 */
#include "web/landing_page.h"

namespace quillmon::web {

// Sizes are in rem against an 18-pixel root, so "1.5rem" reads as one and a
// half times the text size wherever it stands.
std::string_view LandingPageCss() {
  // The hover rules use the separate `translate` and `scale` properties because the float and
  // pulse animations already drive `transform`: a running animation overrides a plain `transform`
  // rule, while the separate properties combine with it. The background is twice the size of the
  // body so that gradientSwap has something to slide; at 100% a percentage position would move
  // nothing. With the 18-pixel root the h1 is 81 pixels high (4.5rem), and 63 (3.5rem) on screens
  // up to 768 pixels wide. The media block stands last because its selectors weigh the same as the
  // earlier ones, so the later rule wins.
  return R"(      html {
        font-size: 18px;
      }
      body {
        margin: 0;
        padding: 0;
        min-height: 100vh;
        display: flex;
        flex-direction: column;
        justify-content: center;
        align-items: center;
        font-family: Arial, sans-serif;
        font-size: 1rem;
        line-height: 1.8;
        text-align: center;
        color: #ffffff;
        background: linear-gradient(45deg, #6e7dff, #00b5e2, #6e7dff);
        background-size: 200% 200%;
        animation: gradientSwap 8s ease-in-out infinite;
      }
      h1 {
        font-size: 4.5rem;
        font-weight: bold;
        color: #ffffff;
        margin: 0;
        text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
        animation: float 3s ease-in-out infinite;
      }
      h2 {
        font-size: 2.5rem;
        font-weight: bold;
        color: #ffffff;
        text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
      }
      p {
        font-size: 1.1rem;
        color: #f0f0f0;
      }
      ul {
        list-style: none;
        margin: 50px 0;
        padding: 0;
        width: 100%;
        display: flex;
        flex-direction: column;
        align-items: center;
      }
      li {
        box-sizing: border-box;
        width: 80%;
        max-width: 600px;
        margin: 15px 0;
        padding: 25px;
        font-size: 1.6rem;
        background: rgba(255, 255, 255, 0.15);
        backdrop-filter: blur(10px);
        -webkit-backdrop-filter: blur(10px);
        border-radius: 20px;
        animation: float 5s ease-in-out infinite;
        transition: translate 0.4s ease, scale 0.4s ease, box-shadow 0.4s ease;
      }
      li:hover {
        translate: 0 -5px;
        scale: 1.05;
        box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
      }
      a,
      button {
        display: inline-block;
        font-size: 1.5rem;
        font-weight: bold;
        color: #ffffff;
        text-decoration: none;
        background: rgba(255, 255, 255, 0.15);
        border: none;
        border-radius: 12px;
        padding: 12px 25px;
        cursor: pointer;
        animation: pulse 3s ease-in-out infinite;
        transition: background 0.3s ease, scale 0.3s ease;
      }
      a:hover,
      button:hover {
        background: rgba(255, 255, 255, 0.25);
        scale: 1.1;
      }
      p.version {
        margin: 0;
        font-size: 1.3rem;
        color: #f0f0f0;
      }
      @keyframes gradientSwap {
        0% {
          background-position: 0% 50%;
        }
        50% {
          background-position: 100% 50%;
        }
        100% {
          background-position: 0% 50%;
        }
      }
      @keyframes float {
        0%,
        100% {
          transform: translateY(0);
        }
        50% {
          transform: translateY(-10px);
        }
      }
      @keyframes pulse {
        0%,
        100% {
          transform: scale(1);
        }
        50% {
          transform: scale(1.05);
        }
      }
      @media (max-width: 768px) {
        h1 {
          font-size: 3.5rem;
        }
        li {
          width: 90%;
          font-size: 1.4rem;
        }
      }
)";
}

}  // namespace quillmon::web
