// Texts for the browser demonstration only; every person, place and company in them is invented.
// This module is loaded on demand so the application never carries it in its main script.

export const HUMAN_SAMPLE = `Hey Sam! Are we still on for Saturday? I've got the car until about four, so I can grab you around ten if that works. Jo said she'd meet us at the market by the bridge, near the flower stall with the blue awning.

I'm kinda worried about the weather tbh. The forecast says rain after lunch, but it's been wrong all week. If it pours we can just go to that noodle place on Bank Street instead.

Also, I still owe you $23 from the concert tickets. Don't let me forget again, okay? I'll bring cash this time.

Oh and my sister's birthday is on the 14th of June. Any ideas for a present that costs less than forty? She likes plants and bad movies. Last year I got her socks and she wasn't impressed. Let me know, and text me when you're up.`;

export const AI_SAMPLE = `In today's fast-paced workplace, good communication plays a crucial role in fostering a culture of collaboration and results. It is important to note that clear, consistent and brief messages empower teams to thrive. Moreover, steady communication helps ensure alignment across departments, initiatives and goals.

Furthermore, leaders who harness the power of transparent dialogue unlock the full potential of their teams. From a seasoned manager to a new hire, embracing a holistic approach can elevate your impact. Additionally, a wide range of tools can streamline your workflow, enhance productivity and deliver useful insights.

Ultimately, communication is not only about sharing information but also about building lasting relationships. In conclusion, by fostering a culture of openness, organizations can navigate the complexities of daily work confidently. It's worth remembering that this effort is a tribute to the value of dedication, patience and genuine connection.`;

export const RESUME_SAMPLE = `JORDAN EXAMPLE
Front Office Lead, Harbourline Hotel

SUMMARY
Detail-oriented front office lead with a proven track record in guest service.
EXPERIENCE
Front Office Lead, Harbourline Hotel, 2019 – Present
• Led a team of six agents across three shifts
• Cut check-in wait times by 30 percent
EDUCATION
Diploma in Hotel Operations, Westvale College
SKILLS
Opera PMS, scheduling, cash handling, upselling
Languages: English`;

export const FORMAL_EMAIL_SAMPLE = `Dear colleagues,

The east stairwell of Building C will be closed for repairs from Monday, 9 March, to Friday, 13 March. The contractor starts at 7:30 each morning and finishes by 4 pm.

During the closure, please use the west stairwell or the two lifts beside the loading dock. The lifts will be checked twice a day by the caretaker. Please keep the doors shut. Deliveries for the third floor should come through the dock between 10 am and noon, when the crew takes its break.

The repair covers 42 treads, the handrail on the second landing and the emergency lighting. The total cost is £18,400, which comes from this year's maintenance budget.

If your team has a visitor with limited mobility that week, tell me by Thursday, 5 March, and I will book one of the lifts for them between 9 and 11 in the morning.

Thank you for your patience,
Margaret Holloway
Facilities Coordinator, Northgate Campus`;

export const AI_EMAIL_SAMPLE = `Subject: Elevating Our Guest Experience

I hope this email finds you well. I'm thrilled to share several updates as we embark on a new chapter. Your commitment plays a crucial role in delivering memorable stays.

Moreover, we will roll out seamless tools to streamline your workflow and enhance accuracy. It is important to note that these initiatives reflect our shared plans. Furthermore, a wide range of training sessions will empower you to thrive.

Additionally, fostering a culture of collaboration remains paramount. Together, we can unlock the full potential of our team and elevate your guests' experience. Thank you for your hard work, and don't hesitate to reach out. Here's to a busy season!`;

export const FORMAL_RESUME_SAMPLE = `ALEX SAMPLE
Anytown, Example State

SUMMARY
Hotel operations manager with twelve years in full-service city and resort properties, known for steady budgets and calm teams.

EXPERIENCE
Operations Manager, Lakeshore Grand Hotel, Anytown, 2018 – Present
• Managed 240 rooms and a staff of 85 across front office, housekeeping and banquets
• Raised occupancy from 71 to 83 percent in two years
• Reduced overtime costs by 18 percent through new weekly rotas and shared shift cover
Assistant Front Office Manager, Pinecrest Inn, Sometown, 2012 – 2018
• Trained 30 new agents and wrote the arrivals checklist in use
• Lifted guest review scores from 4.1 to 4.5

EDUCATION
BSc Hospitality Management, Example University, 2012

SKILLS
Revenue reports, budgeting, rota planning, Opera PMS, staff training
Fluent English and Spanish`;
