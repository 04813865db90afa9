document.documentElement.setAttribute("data-b", "2");
